#pragma once

// What the program and its page extension agree on for the command channel. Plain constants, so
// the extension (a separate shared library in the web process) and the backend share one copy.

namespace framework::channel {

// The frozen object that the extension defines on the top document's window.
inline constexpr const char* PAGE_INTERNALS_NAME = "__FRAMEWORK_INTERNALS__";

// A page's command call: user message parameters (name, JSON arguments, the calling document's
// URL) as the GVariant type below; the reply carries (ok, JSON answer or error text).
inline constexpr const char* CALL_MESSAGE = "framework.invoke";
inline constexpr const char* CALL_TYPE = "(sss)";
inline constexpr const char* REPLY_TYPE = "(bs)";

}  // namespace framework::channel
