// Calls commands through the real dispatcher, as a carrier would, and hands back the
// answer. Quote fetches run inline.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "dispatch.h"
#include "support/test_support.h"

namespace moravik::testing {

struct Answer {
  bool known = false;
  bool ok = false;
  std::string body;  // JSON text on success, plain message text on failure
};

class DispatchClient {
 public:
  explicit DispatchClient(const TempDir& dir) : dir_(dir) { restart(); }

  // Drops the AppState and builds a new one on the same folder, as a restart would.
  void restart() {
    state_.reset();
    auto state = setup_app_state(dir_.path());
    if (state) state_ = std::move(*state);
  }

  AppState& state() { return *state_; }

  Answer call(std::string_view name, std::string_view args = "{}") {
    Answer answer;
    answer.known = dispatch(
        *state_, name, args,
        [&answer](Reply reply) {
          answer.ok = reply.ok;
          answer.body = std::move(reply.body);
        },
        [](std::function<void()> task) { task(); });
    return answer;
  }

  // The answer's body when it succeeded, else "ERR:" + the message.
  std::string text(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    return a.ok ? a.body : "ERR:" + a.body;
  }

 private:
  const TempDir& dir_;
  std::unique_ptr<AppState> state_;
};

}  // namespace moravik::testing
