#pragma once

// The shell's lines on standard error. Their texts often carry bytes from outside (a daemon's
// error, the engine's or the file system's, a server's), so every line goes out through here, one
// line each, so that those bytes cannot break a line, forge another or drive the terminal.

#include <string>
#include <string_view>

namespace pelmor {

// `text` with its control characters (C0, DEL, C1) written as escapes ("\n", "\x1b", "\u0085").
std::string one_line(std::string_view text);

// Writes "pelmor: " + one_line(`text`) + "\n" to standard error at once.
void report(std::string_view text);

// Writes "pelmor: " + `what` + ": " + `error` as `report` does.
void report_failure(std::string_view what, std::string_view error);

}  // namespace pelmor
