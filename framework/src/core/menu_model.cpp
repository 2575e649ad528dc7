// The application menu model. Items and submenus are shared handles; once on the application
// menu they change on the main thread, and a caller elsewhere waits for the answer.

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

#include "core/app_core.hpp"
#include "core/menu_data.hpp"

namespace framework {

namespace {

// Numbers for the generated submenu ids, atomic so that submenus made on different threads get
// distinct ids; the first is __framework_submenu_1.
std::atomic<std::uint64_t> next_submenu_number{1};

// A text and its access key, written with "_" before the key as in "Cu_t".
struct Label {
  std::string text;
  std::optional<std::size_t> access_key;

  // Only the first underscore marks the key: "Cu_t" gives text "Cut" and access key 2, the index
  // of "t" in the new text. Any later underscore stays in the text, and a text with none gets no
  // key.
  static Label marked(std::string_view marked) {
    Label label;
    const auto mark = marked.find('_');
    if (mark == std::string_view::npos) {
      label.text = marked;
    } else {
      label.text = std::string(marked.substr(0, mark)).append(marked.substr(mark + 1));
      label.access_key = mark;
    }
    return label;
  }
};

std::shared_ptr<SubmenuData> make_submenu(const AppRef& app, std::string id, Label label,
                                          bool enabled, std::vector<MenuEntry> entries) {
  auto data = std::make_shared<SubmenuData>();
  data->id = std::move(id);
  data->text = std::move(label.text);
  data->access_key = label.access_key;
  data->enabled = enabled;
  // The submenu holds the application only weakly, so a handle kept after the application has gone
  // does not keep it alive; change_menu then applies changes directly.
  data->app = app.core().weak_from_this();
  data->entries = std::move(entries);
  return data;
}

// The default empty label gives no text and no access key, as the separators use.
PredefinedEntry predefined(PredefinedEntry::Kind kind, std::string_view marked = {}) {
  auto label = Label::marked(marked);
  return PredefinedEntry{kind, std::move(label.text), label.access_key};
}

// True when `inner` is `outer` itself or any submenu nested in it at any depth; the visitor keeps
// walking after a match and only ORs into the result.
bool holds_submenu(const AppSubmenu& outer, const SubmenuData* inner) {
  if (outer.data().get() == inner) return true;
  bool found = false;
  visit_entries(submenu_entries(outer), [&](const MenuEntry& entry) {
    if (const auto* submenu = std::get_if<AppSubmenu>(&entry))
      found = found || submenu->data().get() == inner;
  });
  return found;
}

// Carries out `change` of an item's or submenu's data under its lock: at once when it is not on
// the application menu, else on the main thread, waiting there, followed by `show`.
template <typename Data>
Result<void> change_menu(Data& data, const std::function<void()>& change,
                         const std::function<void(AppCore&)>& show) {
  // The flag is read under the lock and the lock is let go at once: the job on the main thread
  // takes the same non-recursive mutex again.
  bool on_app_menu;
  {
    std::lock_guard lock(data.mutex);
    on_app_menu = data.on_app_menu;
  }
  auto locked_change = [&] {
    std::lock_guard lock(data.mutex);
    change();
  };
  auto app = data.app.lock();
  // An item or submenu that is not on the menu, or whose application is gone, changes at once on
  // the calling thread and nothing is redrawn.
  if (!on_app_menu || !app) {
    locked_change();
    return {};
  }
  // On the menu, the change and the redraw run together on the main thread. The lambdas capture by
  // reference, which relies on this call returning only after the job ran.
  return detail::run_on_main_thread_and_wait(AppRef(app), [&] {
    locked_change();
    show(*app);
  });
}

}  // namespace

// Pre-order: each entry is visited before the entries of its submenu. submenu_entries returns a
// copy taken under the submenu's lock, so `visit` runs without that lock held.
void visit_entries(const std::vector<MenuEntry>& entries,
                   const std::function<void(const MenuEntry&)>& visit) {
  for (const auto& entry : entries) {
    visit(entry);
    if (const auto* submenu = std::get_if<AppSubmenu>(&entry))
      visit_entries(submenu_entries(*submenu), visit);
  }
}

// Each flag is set under its own lock. change_menu reads it to choose between changing at once and
// going through the main thread.
void mark_app_menu(const AppMenu& menu, bool on_app_menu) {
  auto mark = [on_app_menu](const MenuEntry& entry) {
    if (const auto* item = std::get_if<AppMenuItem>(&entry)) {
      std::lock_guard lock(item->data()->mutex);
      item->data()->on_app_menu = on_app_menu;
    } else if (const auto* submenu = std::get_if<AppSubmenu>(&entry)) {
      std::lock_guard lock(submenu->data()->mutex);
      submenu->data()->on_app_menu = on_app_menu;
    }
  };
  visit_entries(menu.entries, mark);
}

const std::string& AppMenuItem::id() const {
  return data_->id;
}
std::string AppMenuItem::text() const {
  std::lock_guard lock(data_->mutex);
  return data_->text;
}
bool AppMenuItem::enabled() const {
  std::lock_guard lock(data_->mutex);
  return data_->enabled;
}
std::optional<std::string> AppMenuItem::accelerator() const {
  std::lock_guard lock(data_->mutex);
  return data_->accelerator;
}

const std::string& AppSubmenu::id() const {
  return data_->id;
}
const std::string& AppSubmenu::text() const {
  return data_->text;
}
std::optional<std::size_t> AppSubmenu::access_key() const {
  return data_->access_key;
}
bool submenu_enabled(const AppSubmenu& submenu) {
  return submenu.data()->enabled;
}
// A copy taken under the lock, so a caller can walk it while the main thread appends to the
// original.
std::vector<MenuEntry> submenu_entries(const AppSubmenu& submenu) {
  std::lock_guard lock(submenu.data()->mutex);
  return submenu.data()->entries;
}

// File, Edit and Help submenus with predefined entries; Help takes its id from HELP_SUBMENU_ID.
// Nothing here returns a failure.
Result<AppMenu> default_app_menu(const AppRef& app) {
  using Kind = PredefinedEntry::Kind;
  AppMenu menu;
  menu.entries.emplace_back(AppSubmenu(make_submenu(
      app, "__framework_file", Label::marked("_File"), true,
      {predefined(Kind::CloseWindow, "_Close Window"), predefined(Kind::Quit, "_Quit")})));
  menu.entries.emplace_back(AppSubmenu(
      make_submenu(app, "__framework_edit", Label::marked("_Edit"), true,
                   {predefined(Kind::Undo, "_Undo"), predefined(Kind::Redo, "_Redo"),
                    predefined(Kind::Separator), predefined(Kind::Cut, "Cu_t"),
                    predefined(Kind::Copy, "_Copy"), predefined(Kind::Paste, "_Paste"),
                    predefined(Kind::Separator), predefined(Kind::SelectAll, "Select _All")})));
  menu.entries.emplace_back(
      AppSubmenu(make_submenu(app, std::string(HELP_SUBMENU_ID), Label::marked("_Help"), true,
                              {predefined(Kind::KeyboardShortcuts, "_Keyboard Shortcuts")})));
  return menu;
}

Result<AppMenuItem> new_menu_item(const AppRef& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
  // Only an empty id is refused; duplicate ids are not checked, and find_menu_entry returns the
  // first match.
  if (id.empty()) return fail("a menu item needs an id");
  auto data = std::make_shared<MenuItemData>();
  data->id = std::move(id);
  data->app = app.core().weak_from_this();
  data->text = std::move(text);
  data->enabled = enabled;
  data->accelerator = std::move(accelerator);
  return AppMenuItem(std::move(data));
}

Result<AppSubmenu> new_submenu(const AppRef& app, std::string text, bool enabled,
                               std::vector<MenuEntry> entries) {
  // A generated id and no access key: `text` is kept as written, underscores included.
  auto id = "__framework_submenu_" + std::to_string(next_submenu_number.fetch_add(1));
  return AppSubmenu(
      make_submenu(app, std::move(id), Label{std::move(text), {}}, enabled, std::move(entries)));
}

// Searches only the top level of the menu, not inside submenus; the first entry with the id wins.
std::optional<MenuEntry> find_menu_entry(const AppMenu& menu, std::string_view id) {
  for (const auto& entry : menu.entries) {
    if (const auto* item = std::get_if<AppMenuItem>(&entry); item && item->id() == id) return entry;
    if (const auto* submenu = std::get_if<AppSubmenu>(&entry); submenu && submenu->id() == id)
      return entry;
  }
  return std::nullopt;
}

Result<void> append_menu_entry(const AppSubmenu& submenu, MenuEntry entry) {
  // Refuses an entry that is the target submenu or holds it at any depth, because such a cycle
  // would make visit_entries recurse without end.
  if (const auto* inner = std::get_if<AppSubmenu>(&entry);
      inner && holds_submenu(*inner, submenu.data().get()))
    return fail("a submenu cannot hold itself");
  auto& data = *submenu.data();
  // After the append, the whole menu is handed to the backend again and its result is discarded.
  return change_menu(
      data, [&] { data.entries.push_back(std::move(entry)); },
      [](AppCore& app) { (void)app.show_menu_again(); });
}

Result<void> set_app_menu(const AppRef& app, AppMenu menu) {
  return app.core().set_menu(menu);
}

Result<void> AppCore::set_menu(AppMenu menu) {
  // The backend must take the new menu before any flag changes, so when it fails the old menu and
  // its marks stay as they were.
  if (!main_thread_.on_main_thread()) return fail("the application menu is set on the main thread");
  if (finished()) return fail("the application has ended");
  auto shown = backend_->set_menu(menu);
  if (!shown) return shown;
  // The old menu is unmarked before the new one is marked, so an entry that is in both menus ends
  // up marked.
  if (menu_) mark_app_menu(*menu_, false);
  mark_app_menu(menu, true);
  menu_ = std::move(menu);
  return {};
}

Result<void> AppCore::show_menu_again() {
  // With no menu set, this does nothing and succeeds.
  if (!menu_) return {};
  return backend_->set_menu(*menu_);
}

namespace {
Result<void> change_item(const AppMenuItem& item, const std::function<void(MenuItemData&)>& set) {
  // Unlike an append to a submenu, an item change tells the backend only about that one item.
  auto& data = *item.data();
  return change_menu(
      data, [&] { set(data); }, [&](AppCore& app) { app.backend().menu_item_changed(item); });
}
}  // namespace

Result<void> set_menu_item_text(const AppMenuItem& item, std::string text) {
  return change_item(item, [&](MenuItemData& data) { data.text = std::move(text); });
}

Result<void> set_menu_item_enabled(const AppMenuItem& item, bool enabled) {
  return change_item(item, [&](MenuItemData& data) { data.enabled = enabled; });
}

}  // namespace framework
