// Calls commands through the real dispatcher, as a carrier would, and hands back the
// answer. Quote fetches run inline.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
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

// Sets a master password up on a new folder, which leaves the client unlocked.
inline void set_up_unlocked(DispatchClient& client, const std::string& password = "pw") {
  ASSERT_EQ(client.text("setup_master_password", nlohmann::json{{"password", password}}.dump()), "null");
}

// Adds an entry from the JSON of a create_stock request; the entry must be stored.
inline void add_stock(DispatchClient& client, const std::string& req) {
  ASSERT_EQ(client.text("create_stock", R"({"req":)" + req + "}").substr(0, 1), "{") << req;
}

}  // namespace moravik::testing
