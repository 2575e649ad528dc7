#include <atomic>
#include <utility>

#include "framework/commands.hpp"

namespace framework {

struct CommandReply::State {
  Sink sink;
  std::atomic<bool> answered{false};

  // A call dropped unanswered (a handler that lost it, a task dropped at the end) still gets its
  // one answer, so the page's promise does not wait for ever.
  ~State() {
    if (!answered.exchange(true) && sink) sink(false, "the command ended without an answer");
  }
};

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool CommandReply::reply_ok(const nlohmann::json& value) {
  if (state_->answered.exchange(true)) return false;
  // Text that is not UTF-8 must not end the program; the page gets U+FFFD in its place.
  auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (state_->sink) state_->sink(true, std::move(text));
  return true;
}

bool CommandReply::reply_json_text(std::string json_text) {
  if (state_->answered.exchange(true)) return false;
  if (state_->sink) state_->sink(true, std::move(json_text));
  return true;
}

bool CommandReply::reply_error(std::string text) {
  if (state_->answered.exchange(true)) return false;
  if (state_->sink) state_->sink(false, std::move(text));
  return true;
}

bool CommandReply::answered() const {
  return state_->answered.load();
}

}  // namespace framework
