#pragma once

// The shell's compiled-in local pages served to a bare WebKitGTK context, under the scheme, host
// and content-security policy the framework serves them with, so a bare variant loads the same
// bytes as the shell.

#include <webkit2/webkit2.h>

namespace bench {

void serve_shell_pages(WebKitWebContext* context);

}  // namespace bench
