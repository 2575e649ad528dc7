// The shell's downloads in the real engine and the real save dialog: the stub web app serves
// attachments, the shell's handler sends them into its temporary folder, and the test answers the
// save dialog that the file-dialog service opens, as a user would.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "downloads/downloads.hpp"
#include "framework/services/file_dialog.hpp"
#include "harness.hpp"
#include "stub_web_app.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

StubWebApp* web = nullptr;

std::string bytes_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + seed) >> 3);
  return bytes;
}
const std::string FIRST = bytes_of(3 * 1024 * 1024 + 17, 1);
const std::string SECOND = bytes_of(1024 * 1024 + 5, 2);

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

StubPage attachment(const std::string& body, const std::string& name, int gather = 0) {
  StubPage page{body,
                "application/octet-stream",
                {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
  page.gather = gather;
  return page;
}

// The save dialogs on screen: GTK's own dialog stands in for the native one without a portal.
std::vector<GtkWidget*> save_dialogs() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget))
      found.push_back(widget);
  }
  g_list_free(toplevels);
  return found;
}

// The warnings and criticals that GLib and GTK wrote, from any thread; each still goes on to the
// usual writer.
std::mutex complaints_mutex;
std::vector<std::string> complaints;

GLogWriterOutput record_complaints(GLogLevelFlags level, const GLogField* fields, gsize count,
                                   gpointer) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0)
        message = static_cast<const char*>(fields[i].value);
    }
    std::lock_guard lock(complaints_mutex);
    complaints.push_back(std::move(message));
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

std::vector<std::string> complaints_so_far() {
  std::lock_guard lock(complaints_mutex);
  return complaints;
}

std::string current_name(GtkWidget* dialog) {
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

std::string current_folder(GtkWidget* dialog) {
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  std::string text = folder ? folder : "";
  g_free(folder);
  return text;
}

class Downloads : public WindowTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "e2e-downloads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "Downloads");
    fs::create_directories(root / "chosen");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    // One service and one download state for the program, as `run` has them; each test starts
    // from no remembered folder.
    framework::register_app_state(app(), std::make_shared<framework::FileDialogService>(app()));
    framework::register_app_state(app(), std::make_shared<pelmor::Downloads>());
    auto& state = framework::app_state<pelmor::Downloads>(app());
    std::lock_guard lock(state.last_save_folder.mutex);
    state.last_save_folder.folder.reset();
  }
  void TearDown() override {
    for (auto* dialog : save_dialogs())
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    wait_until([] { return save_dialogs().empty(); });
    WindowTest::TearDown();
    fs::remove_all(root);
  }

  framework::PageWindow open_main(const std::string& page) {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::external(*support::parse_url(web->origin() + page));
    spec.download_handler = pelmor::main_window_download_handler();
    return open(std::move(spec));
  }
  void click(const framework::PageWindow& window, const std::string& selector) {
    auto clicked = run_js(window, "document.querySelector('" + selector + "').click(); return 0;");
    ASSERT_TRUE(clicked) << clicked.error().text;
  }
  // The one save dialog on screen, once it is there.
  GtkWidget* dialog() {
    EXPECT_TRUE(wait_until([] { return !save_dialogs().empty(); })) << "no save dialog";
    auto dialogs = save_dialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? nullptr : dialogs.front();
  }
  // The user picks `path` and accepts.
  void save_as(GtkWidget* dialog, const fs::path& path) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    ASSERT_TRUE(wait_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(chooser);
      const bool ready = chosen && path == chosen;
      g_free(chosen);
      return ready;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
  bool temporary_folder_empty() {
    const fs::path folder = fs::path(getenv("XDG_CACHE_HOME")) / "pelmor-downloads";
    return fs::exists(folder) && fs::is_empty(folder);
  }

  fs::path root;
};

TEST_F(Downloads, TheUserPicksThePlaceInADialogOwnedByTheMainWindow) {
  auto window = open_main("/page.html");
  click(window, "#first");
  GtkWidget* shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown)),
            GTK_WINDOW(framework::native_window_handle(window)));
  EXPECT_EQ(current_name(shown), "first.bin");
  EXPECT_TRUE(wait_until([&] { return current_folder(shown) == (root / "Downloads").string(); }))
      << current_folder(shown);

  save_as(shown, root / "chosen" / "kept.bin");
  ASSERT_TRUE(wait_until([&] { return read_file(root / "chosen" / "kept.bin") == FIRST; }));
  EXPECT_TRUE(wait_until([&] { return temporary_folder_empty(); }));
  EXPECT_TRUE(wait_until([] { return save_dialogs().empty(); }));
}

TEST_F(Downloads, ACancelLeavesNothing) {
  auto window = open_main("/page.html");
  click(window, "#first");
  GtkWidget* shown = dialog();
  ASSERT_NE(shown, nullptr);
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(wait_until([&] { return temporary_folder_empty(); }));
  EXPECT_TRUE(fs::is_empty(root / "chosen"));
  EXPECT_TRUE(fs::is_empty(root / "Downloads"));
}

TEST_F(Downloads, TwoDownloadsGiveTwoDialogsOneAfterTheOther) {
  // The second one starts in a frame of the page: it reaches the main window's handler too.
  auto window = open_main("/page.html");
  click(window, "#first");
  ASSERT_TRUE(wait_until([&] { return observed.front()->downloads_finished.size() == 1; }));
  auto framed = run_js(window,
                       "const frame = document.querySelector('iframe');"
                       "frame.contentDocument.querySelector('a').click(); return 0;");
  ASSERT_TRUE(framed) << framed.error().text;
  ASSERT_TRUE(wait_until([&] { return observed.front()->downloads_finished.size() == 2; }));
  pause(200ms);

  GtkWidget* first = dialog();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(current_name(first), "first.bin");
  save_as(first, root / "chosen" / "one.bin");
  ASSERT_TRUE(wait_until([&] {
    auto dialogs = save_dialogs();
    return dialogs.size() == 1 && current_name(dialogs.front()) == "second.bin";
  }));
  GtkWidget* second = dialog();
  // The second dialog opens where the first one saved.
  EXPECT_TRUE(wait_until([&] { return current_folder(second) == (root / "chosen").string(); }))
      << current_folder(second);
  save_as(second, root / "chosen" / "two.bin");
  ASSERT_TRUE(wait_until([&] { return read_file(root / "chosen" / "two.bin") == SECOND; }));
  EXPECT_EQ(read_file(root / "chosen" / "one.bin"), FIRST);
  EXPECT_TRUE(wait_until([&] { return temporary_folder_empty(); }));
}

// Each answer opens the next dialog at once, and the user closes each as soon as it shows. GTK
// still works with a dialog after its answer has been handed on: the dialog must outlive that.
TEST_F(Downloads, QueuedDialogsClosedInQuickSuccessionLeaveNothingAndNoComplaint) {
  auto window = open_main("/page.html");
  constexpr std::size_t QUEUED = 6;
  for (std::size_t i = 1; i <= QUEUED; ++i) click(window, "#queued-" + std::to_string(i));
  ASSERT_TRUE(wait_until([&] { return observed.front()->downloads_finished.size() == QUEUED; }));
  const auto before = complaints_so_far().size();
  struct Closing {
    bool answering = false;
    std::size_t closed = 0;
    std::size_t gone_while_answering = 0;
  } closing;
  ASSERT_TRUE(wait_until([&] {
    for (auto* shown : save_dialogs()) {
      // Marked on the dialog itself: a new one may take the place in memory of one that went.
      if (g_object_get_data(G_OBJECT(shown), "e2e-closed")) continue;
      g_object_set_data(G_OBJECT(shown), "e2e-closed", GINT_TO_POINTER(1));
      g_signal_connect(shown, "destroy", G_CALLBACK(+[](GtkWidget*, Closing* closing) {
                         if (closing->answering) ++closing->gone_while_answering;
                       }),
                       &closing);
      // What Escape does.
      closing.answering = true;
      gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_DELETE_EVENT);
      closing.answering = false;
      ++closing.closed;
    }
    return closing.closed == QUEUED && save_dialogs().empty() && temporary_folder_empty();
  })) << closing.closed
      << " dialogs closed";
  EXPECT_EQ(closing.gone_while_answering, 0u);
  EXPECT_TRUE(fs::is_empty(root / "Downloads"));
  const auto after = complaints_so_far();
  EXPECT_EQ(
      std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
      std::vector<std::string>{});
}

TEST_F(Downloads, TwoDownloadsOfOneUrlAtOnceBothArriveWhole) {
  auto window = open_main("/page.html");
  // The server answers neither before both requests are in: the transfers overlap.
  click(window, "#same");
  click(window, "#same");
  std::set<std::string> saved;
  for (const char* name : {"same-1.bin", "same-2.bin"}) {
    ASSERT_TRUE(wait_until([] { return save_dialogs().size() == 1; })) << name;
    GtkWidget* shown = dialog();
    EXPECT_EQ(current_name(shown), "same.bin");
    save_as(shown, root / "chosen" / name);
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "chosen" / name); })) << name;
  }
  const auto& finished = observed.front()->downloads_finished;
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_NE(finished[0].id, finished[1].id);
  EXPECT_EQ(finished[0].url, finished[1].url);
  EXPECT_EQ(read_file(root / "chosen" / "same-1.bin"), FIRST);
  EXPECT_EQ(read_file(root / "chosen" / "same-2.bin"), FIRST);
  EXPECT_TRUE(wait_until([&] { return temporary_folder_empty(); }));
}

TEST_F(Downloads, ALongNameIsCutSoThatTheFileCanBeWritten) {
  // 125 two-byte characters: 250 bytes, which the engine's name for the unfinished file would
  // take past the file system's limit.
  std::string e_acute_122;
  for (int i = 0; i < 122; ++i) e_acute_122 += "\xc3\xa9";
  auto window = open_main("/page.html");
  click(window, "#long");
  GtkWidget* shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(current_name(shown), e_acute_122);
  save_as(shown, root / "chosen" / "long.bin");
  ASSERT_TRUE(wait_until([&] { return read_file(root / "chosen" / "long.bin") == SECOND; }));
  EXPECT_TRUE(wait_until([&] { return temporary_folder_empty(); }));
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  // The engine keeps caches of its own under the cache folder for the whole program, so the
  // temporary download folder lives in one cache folder for all tests.
  char cache[] = "/tmp/e2e-downloads-cache-XXXXXX";
  if (!mkdtemp(cache)) return 2;
  setenv("XDG_CACHE_HOME", cache, 1);
  e2e::StubWebApp served;
  e2e::web = &served;
  served.serve_html("/page.html",
                    "<!doctype html><title>app</title>"
                    "<a id=first href=/first.bin>first</a>"
                    "<a id=same href=/same.bin download>same</a>"
                    "<a id=long href=/long.bin>long</a>"
                    "<iframe src=/frame.html></iframe>"
                    "<a id=queued-1 href=/queued-1.bin download>1</a><a id=queued-2 "
                    "href=/queued-2.bin download>2</a>"
                    "<a id=queued-3 href=/queued-3.bin download>3</a><a id=queued-4 "
                    "href=/queued-4.bin download>4</a>"
                    "<a id=queued-5 href=/queued-5.bin download>5</a><a id=queued-6 "
                    "href=/queued-6.bin download>6</a>");
  served.serve_html("/frame.html", "<!doctype html><a href=/second.bin>second</a>");
  served.serve("/first.bin", e2e::attachment(e2e::FIRST, "first.bin"));
  served.serve("/second.bin", e2e::attachment(e2e::SECOND, "second.bin"));
  served.serve("/same.bin", e2e::attachment(e2e::FIRST, "same.bin", 2));
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "queued-" + std::to_string(i) + ".bin";
    served.serve("/" + name, e2e::attachment(name, name));
  }
  g_log_set_writer_func(e2e::record_complaints, nullptr, nullptr);
  std::string e_acute_125;
  for (int i = 0; i < 125; ++i) e_acute_125 += "%C3%A9";
  served.serve(
      "/long.bin",
      e2e::StubPage{e2e::SECOND,
                    "application/octet-stream",
                    {{"Content-Disposition", "attachment; filename*=UTF-8''" + e_acute_125}}});
  const int result = e2e::run_tests(argc, argv);
  std::filesystem::remove_all(cache);
  return result;
}
