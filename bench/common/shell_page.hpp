#pragma once

// The shell's variants: the shell's own command handler and access table behind a window
// labelled "main" on a blank local page, so every call from the page passes the real access
// check and dispatch.

#include <functional>
#include <string>

namespace bench {

// Takes what follows "done:" in the page's title and answers the program's exit status.
using FiguresHandler = std::function<int(const std::string& figures)>;
// Sees every other title the page sets, for marks the page leaves along the way.
using MarkHandler = std::function<void(const std::string& title)>;

// Runs `script` in the page once it has loaded, and the shell until the page reports through
// its title: "done:<figures>" ends with `on_figures`'s status, "failed:<why>" with 1 (the reason
// on standard error), as does no report within GIVE_UP_SECONDS.
int run_shell_page(std::string script, FiguresHandler on_figures, MarkHandler on_mark = {});

}  // namespace bench
