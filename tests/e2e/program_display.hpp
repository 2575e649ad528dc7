#pragma once

// A run of a program built for the tests, and the window system's view of its windows, for the
// tests that start the shell program itself. PELMOR_PROGRAM names the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// X11 defines macros (None, Bool) that clash with gtest's names: include this after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A run of the program; its exit status once it ended.
class Program {
 public:
  // Its standard error goes to `error_file` when one is given.
  explicit Program(std::vector<std::string> args,
                   const std::optional<std::filesystem::path>& error_file = std::nullopt) {
    pid_ = fork();
    if (pid_ == 0) {
      if (error_file) {
        const int file = open(error_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0 || dup2(file, STDERR_FILENO) < 0) _exit(126);
      }
      std::vector<char*> argv{const_cast<char*>(PELMOR_PROGRAM)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(PELMOR_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code once the program ended within `timeout`; none while it runs. A timeout of 0
  // looks once.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      } else {
        break;
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The engine's web processes that `program` started (under a sandbox or not), as they run now.
inline std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
  std::vector<pid_t> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses, so it ends at the last.
    const auto name_end = line.rfind(')');
    const auto name_start = line.find('(');
    if (name_end == std::string::npos || name_start == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const auto pid = static_cast<pid_t>(std::stol(line.substr(0, name_start)));
    parents.emplace_back(pid, parent);
    // The kernel keeps 15 bytes of a name.
    if (line.substr(name_start + 1, name_end - name_start - 1) == "WebKitWebProces")
      web.push_back(pid);
  }
  const auto descends = [&](pid_t pid) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      const auto found = std::ranges::find(parents, pid, &std::pair<pid_t, pid_t>::first);
      if (found == parents.end()) return false;
      pid = found->second;
      if (pid == program) return true;
    }
    return false;
  };
  std::erase_if(web, [&](pid_t pid) { return !descends(pid); });
  return web;
}

// The window system's view of the program's window.
class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) {
    // Windows come and go while they are looked at (menus popping up and down): a request about
    // one that is gone finds nothing, rather than ending the test program.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // A mapped top-level window with this title, other than `except`.
  std::optional<Window> find(const std::string& title, std::chrono::milliseconds timeout = 30s,
                             std::optional<Window> except = std::nullopt) {
    const auto deadline = Clock::now() + timeout;
    do {
      Window root_return, parent;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                     &count)) {
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
          XWindowAttributes attributes;
          if (XGetWindowAttributes(display_, children[i], &attributes) &&
              attributes.map_state == IsViewable && name(children[i]) == title &&
              children[i] != except)
            found = children[i];
        }
        if (children) XFree(children);
        if (found) return found;
      }
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  std::string name(Window window) {
    XTextProperty property;
    std::string text;
    if (XGetWMName(display_, window, &property) && property.value) {
      text.assign(reinterpret_cast<const char*>(property.value), property.nitems);
      XFree(property.value);
    }
    return text;
  }

  std::pair<int, int> size(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
  }

  // The colour of one pixel as 0xRRGGBB.
  unsigned long pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

  void focus_root() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  // Whether the keyboard focus is in `window` (on it or one of its children), waiting for it.
  bool focused(Window window, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    do {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      for (Window at = focus; at != 0 && at != DefaultRootWindow(display_);) {
        if (at == window) return true;
        Window root, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        at = parent;
      }
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
  }

  // Gives `window` the keyboard focus, as a window manager would on a click.
  bool focus(Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    return focused(window);
  }

  // Presses and releases `key` while holding `modifier` (none: 0), through the test extension
  // of the X server, so the keys arrive as typed ones at the focused window.
  void type(KeySym key, KeySym modifier = 0) {
    const KeyCode held = modifier ? XKeysymToKeycode(display_, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(display_, key);
    if (held) XTestFakeKeyEvent(display_, held, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (held) XTestFakeKeyEvent(display_, held, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(150ms);  // one key at a time, as a person types
  }

  // What the close button of a window manager would send.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  ::Display* display_;
};

}  // namespace e2e
