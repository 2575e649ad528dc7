#pragma once

#include <gtk/gtk.h>

#include "core/backend.hpp"

namespace framework::gtk {

// Shows the platform's save dialog (the desktop portal's when GTK uses one, else GTK's own),
// modal and transient for `owner` when given; `done` runs once on the main thread when the user
// answers. A chosen location without a local path counts as a cancel.
void show_save_dialog(GtkWindow* owner, const SaveDialogRequest& request, SaveDialogDone done);

}  // namespace framework::gtk
