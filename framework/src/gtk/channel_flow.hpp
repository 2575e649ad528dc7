#pragma once

// How much of the command channel may be on its way at once. Header-only, so that the page
// extension (a separate shared library in the web process) and the backend share one copy.
//
// The engine carries a few tens of MB/s between a page and the program, and the side that reads
// pays for what is sent faster than that: memory, and every small call or answer queued behind
// the bulk. So bulk waits where it is made, under a window of bytes on their way: calls in the
// page's web process, answers in the program. A small answer never waits for bulk, nor a small
// call for the bulk of other commands. And a page keeps only a few calls of one command on their
// way at once, so that neither the program's work nor the answers it holds for a page grow with
// the number of calls the page makes.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework::channel {

// A call or answer longer than this as it travels is bulk.
inline constexpr std::size_t BULK_BYTES = 64 * 1024;
// The bulk that may be on its way at once, in each direction, for one web view.
inline constexpr std::size_t BULK_WINDOW_BYTES = 8 * 1024 * 1024;
// The calls of one command that a page may have on their way at once: enough for a burst of
// banners or of reads to go together, few enough that the answers the program holds for a page
// stay small.
inline constexpr std::size_t CALLS_PER_COMMAND = 16;

inline bool is_bulk(std::size_t bytes) {
  return bytes > BULK_BYTES;
}

// Small items go at once. Bulk items go while the bulk on its way stays within BULK_WINDOW_BYTES,
// in the order they were offered; one always goes when no bulk is on its way, so an item of any
// size goes in its turn.
template <class Item>
class BulkWindow {
 public:
  // Hands `item`, `bytes` long, to `send` now, or keeps it until releases make room.
  template <class Send>
  void offer(Item item, std::size_t bytes, Send&& send) {
    if (!is_bulk(bytes)) {
      send(std::move(item));
      return;
    }
    waiting_.emplace_back(std::move(item), bytes);
    send_what_fits(send);
  }

  // An item `bytes` long that went has arrived: sends the waiting items that now fit.
  template <class Send>
  void release(std::size_t bytes, Send&& send) {
    if (!is_bulk(bytes)) return;
    on_way_ -= std::min(on_way_, bytes);
    send_what_fits(send);
  }

  // Takes out every waiting item, for `drop`.
  template <class Drop>
  void drop_waiting(Drop&& drop) {
    auto waiting = std::exchange(waiting_, {});
    for (auto& [item, bytes] : waiting) drop(std::move(item));
  }

  std::size_t bytes_on_way() const { return on_way_; }

 private:
  template <class Send>
  void send_what_fits(Send& send) {
    while (!waiting_.empty() &&
           (on_way_ == 0 || on_way_ + waiting_.front().second <= BULK_WINDOW_BYTES)) {
      auto [item, bytes] = std::move(waiting_.front());
      waiting_.pop_front();
      on_way_ += bytes;
      send(std::move(item));
    }
  }

  std::size_t on_way_ = 0;
  std::deque<std::pair<Item, std::size_t>> waiting_;
};

// A page's calls on their way to the program: at most `per_command` of one command, and bulk calls
// under the bulk window besides. The calls of one command keep their order: each goes only once
// the one before it went, so a command has at most one call waiting for the window and its later
// calls, small ones too, wait behind it. Commands never wait for each other, so a small call passes
// the bulk and the floods of other commands. (A command that answered only after a later call of
// its own could wait for ever here; no command answers so.)
template <class Call>
class CallFlow {
 public:
  explicit CallFlow(std::size_t per_command = CALLS_PER_COMMAND) : per_command_(per_command) {}

  // Hands `call` of `command`, `bytes` long, to `send` now or in its turn.
  template <class Send>
  void offer(std::string_view command, Call call, std::size_t bytes, Send&& send) {
    auto lane = lanes_.find(command);
    if (lane == lanes_.end()) lane = lanes_.emplace(std::string(command), Lane{}).first;
    lane->second.waiting.emplace_back(std::move(call), bytes);
    std::vector<Admitted> went;
    admit(lane, went);
    pass_on(went, send);
  }

  // A call of `command`, `bytes` long, that went has been answered: sends what may go now.
  template <class Send>
  void answered(std::string_view command, std::size_t bytes, Send&& send) {
    std::vector<Admitted> went;
    bulk_.release(bytes, into(went));
    const auto lane = lanes_.find(command);
    if (lane != lanes_.end()) {
      if (lane->second.taken > 0) --lane->second.taken;
      admit(lane, went);
    }
    pass_on(went, send);
    if (lane != lanes_.end() && lane->second.taken == 0) lanes_.erase(lane);
  }

  // Takes out every call that has not gone, for `drop`; the calls on their way stay counted until
  // they are answered. `drop` runs once the books are in order, so it may offer calls again.
  template <class Drop>
  void drop_waiting(Drop&& drop) {
    std::vector<Call> dropped;
    bulk_.drop_waiting([&](Admitted admitted) {
      --admitted.lane->second.taken;
      admitted.lane->second.in_window = false;
      dropped.push_back(std::move(admitted.call));
    });
    for (auto lane = lanes_.begin(); lane != lanes_.end();) {
      for (auto& [call, bytes] : lane->second.waiting) dropped.push_back(std::move(call));
      lane->second.waiting.clear();
      lane = lane->second.taken == 0 ? lanes_.erase(lane) : std::next(lane);
    }
    for (auto& call : dropped) drop(std::move(call));
  }

 private:
  struct Lane {
    std::size_t taken = 0;   // calls on their way, and the one in the window
    bool in_window = false;  // a call waits for the window; the later ones wait behind it
    std::deque<std::pair<Call, std::size_t>> waiting;
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;
  // A lane's call handed to the window. Its lane stays while the call is there: it counts as taken.
  struct Admitted {
    typename Lanes::iterator lane;
    Call call;
  };

  static auto into(std::vector<Admitted>& went) {
    return [&went](Admitted admitted) { went.push_back(std::move(admitted)); };
  }

  // Hands the window the lane's next call when its bound allows and no earlier call of it waits
  // there; the window puts it in `went` when it goes.
  void admit(typename Lanes::iterator lane, std::vector<Admitted>& went) {
    auto& [taken, in_window, waiting] = lane->second;
    if (in_window || taken >= per_command_ || waiting.empty()) return;
    auto [call, bytes] = std::move(waiting.front());
    waiting.pop_front();
    ++taken;
    in_window = true;
    bulk_.offer(Admitted{lane, std::move(call)}, bytes, into(went));
  }

  // Sends the calls the window let go, each followed by what its lane may hand on after it.
  template <class Send>
  void pass_on(std::vector<Admitted>& went, Send& send) {
    for (std::size_t next = 0; next < went.size(); ++next) {
      auto [lane, call] = std::move(went[next]);
      lane->second.in_window = false;
      send(std::move(call));
      admit(lane, went);
    }
  }

  std::size_t per_command_;
  Lanes lanes_;
  BulkWindow<Admitted> bulk_;
};

}  // namespace framework::channel
