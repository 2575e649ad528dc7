#include "gtk/save_dialog.hpp"

#include <optional>
#include <utility>

#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

struct Pending {
  SaveDialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (const GMemory<> path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
      chosen = path.get();
  }
  auto done = std::move(pending->done);
  // GTK goes on using the dialog once this handler has returned, so the reference taken when it
  // was made (and with it the handler's data) goes only then.
  g_idle_add(
      [](gpointer made) {
        g_object_unref(made);
        return G_SOURCE_REMOVE;
      },
      dialog);
  done(std::move(chosen));
}

}  // namespace

void show_save_dialog(GtkWindow* owner, const SaveDialogRequest& request, SaveDialogDone done) {
  // No title of the caller's: the platform's own heading for a save dialog.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.start_folder)
    (void)gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace framework::gtk
