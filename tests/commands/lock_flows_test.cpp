// The backend's own idle lock and the way out for a forgotten password, through the real
// dispatcher. Time is moved by hand on the state's activity clock: no test waits minutes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "commands/sweeper.h"
#include "support/dispatch_client.h"

namespace moravik::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class IdleLock : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.state().activity().use_clock([this] { return now_.load(); });
    set_up_unlocked(client_);
  }

  void wait(std::chrono::steady_clock::duration d) { now_.store(now_.load() + d); }
  std::string unlocked() { return client_.text("is_unlocked"); }
  void set_minutes(int n) {
    ASSERT_EQ(client_.text("save_settings", R"({"settings":{"auto_lock_minutes":)" + std::to_string(n) +
                                                R"(,"refresh_interval":30}})"),
              "null");
  }

  TempDir dir_;
  DispatchClient client_{dir_};
  // Read by the sweeper's thread too.
  std::atomic<std::chrono::steady_clock::time_point> now_{};
};

TEST_F(IdleLock, LocksAfterTheSetMinutesWithoutUserCommands) {
  set_minutes(5);  // save_settings is the user's doing: the count starts here
  // The page's own background calls do not keep the application unlocked.
  for (int i = 0; i < 4; ++i) {
    wait(minutes(1));
    EXPECT_EQ(client_.text("fetch_quotes", R"({"codes":[]})"), "[]");
    EXPECT_TRUE(client_.call("get_settings").ok);
    EXPECT_EQ(client_.text("check_has_master_password"), "true");
    EXPECT_EQ(unlocked(), "true") << i;
  }
  wait(seconds(59));
  EXPECT_EQ(unlocked(), "true");
  wait(seconds(1));
  EXPECT_EQ(unlocked(), "false");
  EXPECT_EQ(client_.text("get_stocks"), "ERR:应用已锁定");
}

TEST_F(IdleLock, AUserCommandRestartsTheCountAndTheLockComesBeforeIt) {
  set_minutes(2);
  wait(minutes(1) + seconds(50));
  EXPECT_EQ(client_.text("get_stocks"), "[]");
  wait(minutes(1) + seconds(50));
  EXPECT_EQ(client_.text("get_dashboard").starts_with("{"), true);
  wait(minutes(2));
  // Too late: the command that ends the silence finds the application locked already.
  EXPECT_EQ(client_.text("get_stocks"), "ERR:应用已锁定");
  EXPECT_EQ(client_.text("unlock", R"({"password":"pw"})"), "null");
  EXPECT_EQ(client_.text("get_stocks"), "[]");
}

TEST_F(IdleLock, BelowOneMinuteMeansNever) {
  set_minutes(0);
  wait(minutes(24 * 60));
  EXPECT_EQ(unlocked(), "true");
  // A negative value is refused now, but an older build may have stored one.
  ASSERT_TRUE(client_.state().database().save_settings({-1, 30}));
  wait(minutes(24 * 60));
  EXPECT_EQ(unlocked(), "true");
}

// Only what succeeds is the user's doing: a wrong password every 20 s, or a call the
// dispatcher refuses, keeps nothing unlocked.
TEST_F(IdleLock, FailedCommandsDoNotRestartTheCount) {
  set_minutes(1);
  for (int i = 0; i < 2; ++i) {
    wait(seconds(20));
    EXPECT_EQ(client_.text("unlock", R"({"password":"wrong"})"), "ERR:主密码错误");
    EXPECT_TRUE(client_.text("create_stock", R"({"req":{}})").starts_with("ERR:invalid args")) << i;
    EXPECT_EQ(client_.text("save_settings", R"({"settings":{"auto_lock_minutes":-5,"refresh_interval":30}})")
                  .substr(0, 4),
              "ERR:");
  }
  wait(seconds(20));
  EXPECT_EQ(unlocked(), "false");
  // A successful one does restart it.
  EXPECT_EQ(client_.text("unlock", R"({"password":"pw"})"), "null");
  wait(seconds(59));
  EXPECT_EQ(client_.text("get_stocks"), "[]");
  wait(seconds(59));
  EXPECT_EQ(unlocked(), "true");
}

// The settings page's ranges, checked by the backend too: a value out of them would turn
// the idle lock off or misread it. Saving is a write like any other: not while locked.
TEST(Settings, RangesAreCheckedAndSavingNeedsTheUnlockedState) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  struct Case {
    int minutes;
    int seconds;
    std::string answer;
    // The list's settings as sent; left out, they are stored at their defaults.
    std::string list = R"("rise_color":"red","watchlist_columns":"")";
    bool sent = false;
  };
  const std::string minutes_text = "ERR:无法保存设置: 自动锁定（分钟）须在 1 到 60 之间，收到 ";
  const std::string seconds_text = "ERR:无法保存设置: 行情刷新间隔（秒）须在 10 到 300 之间，收到 ";
  const std::string color_text = "ERR:无法保存设置: 涨跌颜色须为 red（红涨绿跌）或 green（绿涨红跌）";
  const std::string columns_text = "ERR:无法保存设置: 自选股列表的列设置无效";
  const Case cases[] = {
      {5, 30, "null"},
      {1, 10, "null"},
      {60, 300, "null"},
      {0, 0, "null"},  // as before: no idle lock, the page's shortest refresh
      {-5, 30, minutes_text + "-5"},
      {61, 30, minutes_text + "61"},
      {2147483647, 30, minutes_text + "2147483647"},
      {5, -1, seconds_text + "-1"},
      {5, 9, seconds_text + "9"},
      {5, 301, seconds_text + "301"},
      {5, 30, "null", R"("rise_color":"green","watchlist_columns":"volume,price")", true},
      {5, 30, color_text, R"("rise_color":"blue","watchlist_columns":"")", true},
      {5, 30, columns_text, R"("rise_color":"red","watchlist_columns":"price;DROP")", true},
      {5, 30, columns_text, R"("rise_color":"red","watchlist_columns":")" + std::string(513, 'a') + "\"",
       true},
  };
  std::string stored;
  for (const Case& c : cases) {
    const std::string numbers = R"({"auto_lock_minutes":)" + std::to_string(c.minutes) +
                                R"(,"refresh_interval":)" + std::to_string(c.seconds);
    const std::string settings = numbers + (c.sent ? "," + c.list : "") + "}";
    EXPECT_EQ(client.text("save_settings", R"({"settings":)" + settings + "}"), c.answer) << settings;
    if (c.answer == "null") stored = numbers + "," + c.list + "}";
    EXPECT_EQ(client.text("get_settings"), stored) << settings;  // a refused value changes nothing
  }
  EXPECT_EQ(client.text("lock"), "null");
  EXPECT_EQ(client.text("save_settings", R"({"settings":{"auto_lock_minutes":5,"refresh_interval":30}})"),
            "ERR:应用已锁定");
  EXPECT_EQ(client.text("get_settings"), stored);
}

// With the browser tab closed no command comes at all; the sweeper locks in time anyway.
TEST_F(IdleLock, LocksWhenNoCommandArrivesAtAll) {
  set_minutes(1);
  const IdleSweeper sweeper(client_.state(), std::chrono::milliseconds(5));
  wait(seconds(59));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(is_unlocked(client_.state()));
  wait(seconds(1));
  for (int i = 0; i < 2000 && is_unlocked(client_.state()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(is_unlocked(client_.state()));
}

TEST(ResetVault, WorksWhileLockedOnlyWithTheTypedWord) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  add_stock(client, R"({"code":"sh600519","name":"x"})");
  ASSERT_EQ(client.text("save_settings", R"({"settings":{"auto_lock_minutes":9,"refresh_interval":45}})"),
            "null");
  client.restart();  // locked, as after a start

  struct Case {
    const char* args;
    const char* answer;
  };
  const Case refused[] = {
      {R"({"confirm":"清楚"})", "ERR:确认词不符，未清除任何数据"},
      {R"({"confirm":"清除 "})", "ERR:确认词不符，未清除任何数据"},
      {R"({"confirm":""})", "ERR:确认词不符，未清除任何数据"},
      {R"({"confirm":true})", "ERR:invalid args `confirm` for command `reset_vault`: "},
      {R"({})",
       "ERR:invalid args `confirm` for command `reset_vault`: command reset_vault missing required key "
       "confirm"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    EXPECT_TRUE(client.text("reset_vault", c.args).starts_with(c.answer));
    EXPECT_EQ(client.text("check_has_master_password"), "true");
  }
  EXPECT_EQ(client.text("unlock", R"({"password":"pw"})"), "null");
  EXPECT_NE(client.text("get_stocks"), "[]");
  EXPECT_EQ(client.text("lock"), "null");

  EXPECT_EQ(client.text("reset_vault", R"({"confirm":"清除"})"), "null");
  EXPECT_EQ(client.text("check_has_master_password"), "false");
  EXPECT_EQ(client.text("is_unlocked"), "false");
  EXPECT_EQ(client.text("get_settings"),
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");
  EXPECT_EQ(client.text("setup_master_password", R"({"password":"new"})"), "null");
  EXPECT_EQ(client.text("get_stocks"), "[]");
}

}  // namespace
}  // namespace moravik::testing
