// The window operations of the public API, carried out on the main thread.

#include <cmath>
#include <string>
#include <utility>

#include "core/app_core.hpp"

namespace framework {

namespace {

// Builds the error text shared by every operation that names a window no longer in the registry.
std::string no_window(std::string_view label) {
  return "no window labelled \"" + std::string(label) + "\"";
}

// A change of a window: at once on the main thread (answering the backend's result), else queued
// without waiting (the backend's result is dropped there).
Result<void> change_window(const PageWindow& window,
                           std::function<Result<void>(Backend&, const std::string&)> change) {
  auto& core = window.app().core();
  // This check runs on the calling thread, so a missing window fails at once, whichever thread
  // calls.
  if (!core.windows().find(window.label())) return fail(no_window(window.label()));
  if (core.main_thread().on_main_thread()) {
    if (core.finished()) return fail("the event loop has ended");
    // On the main thread the change runs at once, and the backend's own `Result` goes back to the
    // caller.
    return change(core.backend(), window.label());
  }
  // Off the main thread the caller gets only what `enqueue` returns. The label is copied into the
  // job because the job may run after `window` is gone. The job checks the registry again, so a
  // window destroyed in the meantime is skipped.
  return core.main_thread().enqueue([&core, label = window.label(), change = std::move(change)] {
    if (core.windows().find(label)) (void)change(core.backend(), label);
  });
}

// A query of a window, answered by the main thread.
template <class T>
Result<T> query_window(const PageWindow& window,
                       Result<T> (Backend::*query)(const std::string& label)) {
  auto& core = window.app().core();
  // Unlike `change_window`, a query is never queued and left behind: its value comes back from
  // `run_on_main_thread`. The existence check is made inside the lambda, on the main thread, just
  // before the backend is asked.
  return run_on_main_thread<T>(window.app(), [&]() -> Result<T> {
    if (!core.windows().find(window.label())) return fail(no_window(window.label()));
    // `query` is a pointer to a member of `Backend`, such as `&Backend::theme`, called on the
    // core's backend with the window's label.
    return (core.backend().*query)(window.label());
  });
}

// The checks run in a fixed order: an empty label, then a label already open, then an owner that
// is set but not open. The first one that fails is the error returned.
Result<void> check_spec(AppCore& core, const PageWindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (core.windows().find(spec.label))
    return fail("a window labelled \"" + spec.label + "\" is already open");
  if (spec.owner && !core.windows().find(*spec.owner))
    return fail("the owner window \"" + *spec.owner + "\" is not open");
  return {};
}

}  // namespace

Result<PageWindow> open_web_window(const AppRef& app, PageWindowSpec spec) {
  auto& core = app.core();
  // Opening is never queued: a call from any other thread fails at once.
  if (!core.main_thread().on_main_thread()) return fail("windows are opened on the main thread");
  if (core.finished()) return fail("the event loop has ended");
  // The `Result<void>` error is moved into a `Result<PageWindow>` through `std::unexpected`.
  if (auto checked = check_spec(core, spec); !checked) return std::unexpected(checked.error());
  // The spec is moved into the entry, so from here on every read goes through `entry->spec`.
  auto entry = std::make_shared<WindowEntry>(WindowEntry{std::move(spec)});
  // Registered first: the backend may report the first load while it builds the window.
  core.windows().add(entry);
  // When the backend fails, the registration is undone, so the label is free again for another
  // attempt.
  if (auto created = core.backend().create_window(entry->spec); !created) {
    core.windows().remove(entry->spec.label);
    return std::unexpected(created.error());
  }
  // The handle holds only the app and the label; each operation on it looks the label up again.
  return PageWindow(app, entry->spec.label);
}

std::optional<PageWindow> find_window(const AppRef& app, std::string_view label) {
  // A handle is returned only if the label is open at this moment; the window may still close
  // later.
  if (!app.core().windows().find(label)) return std::nullopt;
  return PageWindow(app, std::string(label));
}

std::vector<PageWindow> list_windows(const AppRef& app) {
  std::vector<PageWindow> windows;
  // `labels()` copies the labels under the registry's lock, so the loop walks a snapshot in the
  // order the windows were opened.
  for (auto& label : app.core().windows().labels()) windows.emplace_back(app, std::move(label));
  return windows;
}

Result<void> show_window(const PageWindow& window) {
  return change_window(
      window, [](Backend& backend, const std::string& label) { return backend.show(label); });
}

Result<void> focus_window(const PageWindow& window) {
  return change_window(
      window, [](Backend& backend, const std::string& label) { return backend.focus(label); });
}

Result<void> unminimize_window(const PageWindow& window) {
  return change_window(
      window, [](Backend& backend, const std::string& label) { return backend.unminimize(label); });
}

Result<void> set_window_title(const PageWindow& window, std::string title) {
  return change_window(window,
                       [title = std::move(title)](Backend& backend, const std::string& label) {
                         return backend.set_title(label, title);
                       });
}

Result<void> set_window_background(const PageWindow& window, Color color) {
  return change_window(window, [color](Backend& backend, const std::string& label) {
    return backend.set_window_background(label, color);
  });
}

Result<void> set_page_background(const PageWindow& window, Color color) {
  return change_window(window, [color](Backend& backend, const std::string& label) {
    return backend.set_page_background(label, color);
  });
}

Result<void> run_page_script(const PageWindow& window, std::string script) {
  return change_window(window,
                       [script = std::move(script)](Backend& backend, const std::string& label) {
                         return backend.run_script(label, script);
                       });
}

Result<void> reload_page(const PageWindow& window) {
  return change_window(
      window, [](Backend& backend, const std::string& label) { return backend.reload(label); });
}

Result<void> set_window_event_handler(const PageWindow& window, WindowEventHandler handler) {
  // The handler is swapped directly in the registry, under its lock, from any thread; unlike the
  // changes, it makes no trip to the main thread.
  if (!window.app().core().windows().set_event_handler(window.label(), std::move(handler)))
    return fail(no_window(window.label()));
  return {};
}

Result<void> destroy_window(const PageWindow& window) {
  auto& core = window.app().core();
  // This early check lets the caller learn of a missing window; the queued job checks again,
  // because the window may be closed before the job runs.
  if (!core.windows().find(window.label())) return fail(no_window(window.label()));
  // Queued even on the main thread, so the current job (a handler iterating the windows, say)
  // finishes before the window goes.
  return core.main_thread().enqueue([&core, label = window.label()] {
    if (core.windows().find(label)) core.backend().destroy_window(label);
  });
}

Result<Theme> window_theme(const PageWindow& window) {
  return query_window(window, &Backend::theme);
}

Result<double> window_scale_factor(const PageWindow& window) {
  // A failed query passes through unchanged. Only a successful answer that is zero, negative,
  // infinite or NaN becomes an error.
  auto scale = query_window(window, &Backend::scale_factor);
  // Callers divide by it; a window system that answers nonsense has failed the query.
  if (scale && !(std::isfinite(*scale) && *scale > 0))
    return fail("the window system reported the scale factor " + std::to_string(*scale) +
                " for \"" + window.label() + "\"");
  return scale;
}

Result<PhysicalPosition> window_outer_position(const PageWindow& window) {
  return query_window(window, &Backend::outer_position);
}

Result<PhysicalSize> window_outer_size(const PageWindow& window) {
  return query_window(window, &Backend::outer_size);
}

void* native_window_handle(const PageWindow& window) {
  auto& core = window.app().core();
  auto handle = run_on_main_thread<void*>(window.app(), [&]() -> Result<void*> {
    if (!core.windows().find(window.label())) return fail(no_window(window.label()));
    return core.backend().native_handle(window.label());
  });
  // Every failure, a missing window included, turns into `nullptr`, so the caller cannot tell the
  // causes apart.
  return handle ? *handle : nullptr;
}

}  // namespace framework
