// The file-dialog service: the dialog opens on the main thread whoever asks, and each answer
// runs once, on a thread of its own.

#include <gmock/gmock.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <framework/app.hpp>
#include <framework/services/file_dialog.hpp>

#include "test_app.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

class FileDialog : public test::TestApp {
 protected:
  void SetUp() override {
    AppBuilder builder;
    builder.add_plugin(file_dialog_plugin());
    ASSERT_TRUE(start(std::move(builder)));
  }
  const FileDialogService& dialogs() { return app_state<FileDialogService>(app()); }

  struct Answer {
    std::optional<fs::path> chosen;
    std::thread::id thread;
  };
  // The dialog answers arrive on other threads, so each one is appended under the mutex together
  // with the id of the thread that ran it.
  SavePathAnswer record() {
    return [this](std::optional<fs::path> chosen) {
      std::lock_guard lock(mutex);
      answers.push_back({std::move(chosen), std::this_thread::get_id()});
    };
  }

  std::mutex mutex;
  std::vector<Answer> answers;
};

TEST_F(FileDialog, OpensWhatItWasAskedAndAnswersOnceOffTheMainThread) {
  auto main = open(test::window_spec("main"));
  // Asked from the main thread with an owner window and a start folder. These are the fields the
  // first opened dialog must echo back.
  dialogs().ask_save_path("report.pdf", fs::path("/home/u/Downloads"), main, record());
  // Asked from a worker, the dialog still opens on the main thread.
  std::thread([&] {
    dialogs().ask_save_path("b.txt", std::nullopt, std::nullopt, record());
  }).join();
  // The worker's request is only queued for the main thread, so both dialogs are open only after
  // the loop has run.
  driver->run_until_idle();

  const auto open_dialogs = driver->open_save_dialogs();
  ASSERT_EQ(open_dialogs.size(), 2u);
  EXPECT_EQ(open_dialogs[0].proposed_name, "report.pdf");
  EXPECT_EQ(open_dialogs[0].start_folder, fs::path("/home/u/Downloads"));
  EXPECT_EQ(open_dialogs[0].owner, "main");
  EXPECT_EQ(open_dialogs[1].start_folder, std::nullopt);
  EXPECT_EQ(open_dialogs[1].owner, std::nullopt);

  // Dialogs are answered in the order they opened: the first answer goes to report.pdf and the
  // second, a cancel, goes to b.txt.
  ASSERT_TRUE(driver->answer_save_dialog(fs::path("/home/u/report.pdf")));
  ASSERT_TRUE(driver->answer_save_dialog(std::nullopt));
  // Both dialogs have been answered, so a third answer finds nothing to answer and returns false.
  EXPECT_FALSE(driver->answer_save_dialog(std::nullopt));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].chosen, fs::path("/home/u/report.pdf"));
  EXPECT_EQ(answers[1].chosen, std::nullopt);
  for (const auto& answer : answers) EXPECT_NE(answer.thread, std::this_thread::get_id());
  // Each answer ran on its own thread, not on a shared worker.
  EXPECT_NE(answers[0].thread, answers[1].thread);
}

TEST_F(FileDialog, AnOwnerThatClosedMeanwhileOwnsNothing) {
  auto main = open(test::window_spec("main"));
  (void)destroy_window(main);
  driver->run_until_idle();
  // The handle outlived its window.
  std::thread([&] { dialogs().ask_save_path("a", std::nullopt, main, record()); }).join();
  driver->run_until_idle();
  ASSERT_EQ(driver->open_save_dialogs().size(), 1u);
  // A handle whose window is gone is dropped as owner instead of failing the request.
  EXPECT_EQ(driver->open_save_dialogs()[0].owner, std::nullopt);
}

}  // namespace
}  // namespace framework
