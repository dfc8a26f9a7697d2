// The process killed with SIGKILL at random moments: whatever it answered must survive,
// the file must stay sound, and the master password must keep unlocking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "reliability/reliability_support.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::ServeProcess;
using testing::TempDir;

std::string password_body(const std::string& password) {
  return nlohmann::json{{"password", password}}.dump();
}

std::string stock_body(const std::string& name, std::optional<std::string> id = std::nullopt) {
  nlohmann::json req = {{"code", "sh600519"}, {"name", name}, {"cost_price", 1.5}, {"quantity", 10}};
  if (id) req["id"] = *id;
  return nlohmann::json{{"req", req}}.dump();
}

// What one writer learnt from its answers, and the one request that may still have been
// on its way when the process died.
struct WriterLog {
  std::mutex mutex;
  std::map<std::string, std::string> answered;  // id -> name of the last answered create/update
  std::optional<std::pair<std::string, std::string>> in_flight;  // (id or "" for a create, name)
  int sent = 0;
};

void write_until_gone(ServeProcess& app, WriterLog& log, const std::string& prefix, std::mt19937& random) {
  for (int n = 0;; ++n) {
    std::string id;
    {
      std::lock_guard lock(log.mutex);
      if (!log.answered.empty() && random() % 2 == 0) {
        auto it = log.answered.begin();
        std::advance(it, static_cast<long>(random() % log.answered.size()));
        id = it->first;
      }
    }
    const std::string name = prefix + "-" + std::to_string(n);
    {
      std::lock_guard lock(log.mutex);
      log.in_flight = std::make_pair(id, name);
      ++log.sent;
    }
    auto res = id.empty() ? app.invoke("create_stock", stock_body(name))
                          : app.invoke("update_stock", stock_body(name, id));
    if (!res || res->status != 200) return;  // the process is gone
    std::lock_guard lock(log.mutex);
    log.answered[id.empty() ? nlohmann::json::parse(res->body).at("id").get<std::string>() : id] = name;
    log.in_flight.reset();
  }
}

TEST(CrashSafety, KilledWhileWritingKeepsEveryAnsweredWrite) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string db_path = data + "/moravik.db";
  const std::string password = "崩溃之后 still mine";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  WriterLog log;
  constexpr int kRounds = 24;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ServeProcess app(data);
    ASSERT_TRUE(app.started()) << app.banner();
    auto opened = app.invoke(round == 0 ? "setup_master_password" : "unlock", password_body(password));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;

    std::thread writer([&, prefix = "r" + std::to_string(round), writer_seed = random()] {
      std::mt19937 writer_random(writer_seed);
      write_until_gone(app, log, prefix, writer_random);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 150));
    app.kill_now();
    writer.join();

    const auto stored = testing::read_stored_state(db_path, password);
    ASSERT_TRUE(stored.opened);
    ASSERT_EQ(stored.integrity, "ok");
    ASSERT_EQ(stored.master_key_rows, 1);
    std::lock_guard lock(log.mutex);
    for (const auto& [id, name] : log.answered) {
      auto found = stored.names.find(id);
      ASSERT_NE(found, stored.names.end()) << "answered write of " << name << " lost";
      // The request in flight at the kill may or may not have been committed.
      const bool in_flight_update = log.in_flight && log.in_flight->first == id;
      ASSERT_TRUE(found->second == name || (in_flight_update && found->second == log.in_flight->second))
          << id << ": " << found->second << " instead of " << name;
    }
    // What is stored is now what the next round must find (an update in flight included).
    for (auto& [id, name] : log.answered) name = stored.names.at(id);
    for (const auto& [id, name] : stored.names) {
      if (log.answered.contains(id)) continue;
      // Only the create in flight may have left a row nobody heard of; adopt it.
      ASSERT_TRUE(log.in_flight && log.in_flight->first.empty() && log.in_flight->second == name)
          << "unexpected row " << id << " " << name;
      log.answered[id] = name;
    }
    log.in_flight.reset();
  }
  ServeProcess app(data);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.invoke("unlock", password_body(password))->status, 200);
  auto stocks = nlohmann::json::parse(app.invoke("get_stocks")->body);
  EXPECT_EQ(stocks.size(), log.answered.size());
  std::printf("[ figures  ] %d rounds killed while writing, %d writes sent, %zu rows kept\n", kRounds,
              log.sent, log.answered.size());
}

// Set-up writes one row after two key derivations. Killed anywhere in it, the next start
// finds either no password or the whole new one, which unlocks.
TEST(CrashSafety, KilledDuringSetUpLeavesNoHalfState) {
  const std::string password = "set-up interrupted";
  // How long one set-up takes here, so that the kills spread over all of it.
  std::chrono::duration<double> setup_time{};
  {
    TempDir dir;
    ServeProcess app(dir.file("data"));
    ASSERT_TRUE(app.started());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(app.invoke("setup_master_password", password_body(password))->status, 200);
    setup_time = std::chrono::steady_clock::now() - start;
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRounds = 10;
  int set = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string data = dir.file("data");
    {
      ServeProcess app(data);
      ASSERT_TRUE(app.started());
      std::thread setup([&] { (void)app.invoke("setup_master_password", password_body(password)); });
      // From just after the request leaves to a little past the usual end of a set-up.
      const double fraction = (round + std::uniform_real_distribution<double>(0, 1)(random)) / kRounds;
      std::this_thread::sleep_for(setup_time * 1.3 * fraction);
      app.kill_now();
      setup.join();
    }
    const auto stored = testing::read_stored_state(data + "/moravik.db");
    ASSERT_EQ(stored.integrity, "ok");
    ASSERT_TRUE(stored.master_key_rows == 0 || stored.master_key_rows == 1);

    ServeProcess app(data);
    ASSERT_TRUE(app.started());
    const std::string has = app.invoke("check_has_master_password")->body;
    if (has == "true") {
      ++set;
      auto unlocked = app.invoke("unlock", password_body(password));
      EXPECT_EQ(unlocked->status, 200) << unlocked->body;
    } else {
      ASSERT_EQ(has, "false");
      EXPECT_EQ(app.invoke("unlock", password_body(password))->body, "\"主密码未设置\"");
      EXPECT_EQ(app.invoke("setup_master_password", password_body(password))->status, 200);
    }
  }
  std::printf("[ figures  ] %d rounds killed during set-up (%d had stored the password)\n", kRounds, set);
}

// An export document of `count` entries, for filling a watchlist in one import.
std::string export_of(int count) {
  nlohmann::json stocks = nlohmann::json::array();
  char id[40];
  for (int i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
    stocks.push_back({{"id", id},
                      {"code", "sh" + std::to_string(600000 + i % 1000)},
                      {"name", "股票" + std::to_string(i)},
                      {"group_name", "分组" + std::to_string(i % 20)},
                      {"cost_price", 10.5},
                      {"quantity", 100},
                      {"notes", "备注"},
                      {"created_at", "2026-01-02T03:04:05+00:00"},
                      {"updated_at", "2026-01-02T03:04:05+00:00"}});
  }
  return nlohmann::json{{"stocks", stocks}}.dump();
}

// A wipe of a long watchlist takes a while. Killed anywhere in it, the next start finds
// everything (password, settings, every entry) or nothing: never a password guarding an
// emptied list, nor a list without its password.
TEST(CrashSafety, KilledDuringAWipeLeavesAllOrNothing) {
  constexpr int kEntries = 100000;
  const std::string password = "wipe interrupted";
  TempDir dir;
  const std::string full = dir.file("full");
  std::chrono::duration<double> wipe_time{};
  {
    ServeProcess app(full);
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.invoke("setup_master_password", password_body(password))->status, 200);
    auto imported = app.invoke("import_data",
                               nlohmann::json{{"document", export_of(kEntries)}, {"mode", "merge"}}.dump());
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    ASSERT_EQ(
        app.invoke("save_settings", R"({"settings":{"auto_lock_minutes":7,"refresh_interval":45}})")->status,
        200);
    app.stop(SIGTERM);
  }
  // How long one wipe takes here, on a copy, so that the kills spread over all of it.
  const auto copy_of_full = [&](const std::string& name) {
    const std::string data = dir.file(name);
    std::filesystem::create_directory(data);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    for (const char* file : {"/moravik.db", "/moravik.db-wal"}) {
      if (std::filesystem::exists(full + file)) std::filesystem::copy_file(full + file, data + file);
    }
    return data;
  };
  {
    ServeProcess app(copy_of_full("timed"));
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.invoke("unlock", password_body(password))->status, 200);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(app.invoke("wipe_all_data")->status, 200);
    wipe_time = std::chrono::steady_clock::now() - start;
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRounds = 5;
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string data = copy_of_full("round" + std::to_string(round));
    {
      ServeProcess app(data);
      ASSERT_TRUE(app.started());
      ASSERT_EQ(app.invoke("unlock", password_body(password))->status, 200);
      std::thread wipe([&] { (void)app.invoke("wipe_all_data"); });
      const double fraction = (round + std::uniform_real_distribution<double>(0, 1)(random)) / kRounds;
      std::this_thread::sleep_for(wipe_time * 1.2 * fraction);
      app.kill_now();
      wipe.join();
    }
    const auto stored = testing::read_stored_state(data + "/moravik.db", password);
    ASSERT_EQ(stored.integrity, "ok");
    const bool everything = stored.names.size() == static_cast<std::size_t>(kEntries) &&
                            stored.master_key_rows == 1 && stored.settings_rows == 1;
    const bool nothing = stored.names.empty() && stored.master_key_rows == 0 && stored.settings_rows == 0;
    ASSERT_TRUE(everything || nothing) << stored.names.size() << " entries, " << stored.master_key_rows
                                       << " keys, " << stored.settings_rows << " settings";
    if (everything) ++kept;

    ServeProcess app(data);
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.invoke("check_has_master_password")->body, everything ? "true" : "false");
    if (everything) {
      EXPECT_EQ(app.invoke("unlock", password_body(password))->status, 200);
    }
  }
  std::printf(
      "[ figures  ] wipe of %d entries took %.2f s; %d rounds killed during it (%d kept everything)\n",
      kEntries, wipe_time.count(), kRounds, kept);
}

// How long `invoke` takes on a fresh copy of the data, so that kills spread over all of it.
template <typename Prepare, typename Invoke>
std::chrono::duration<double> time_once(Prepare prepare, Invoke invoke) {
  TempDir dir;
  const std::string data = dir.file("data");
  prepare(data);
  ServeProcess app(data);
  EXPECT_TRUE(app.started());
  const auto start = std::chrono::steady_clock::now();
  invoke(app);
  return std::chrono::steady_clock::now() - start;
}

// The first unlock of an older file seals every row in one transaction, then rebuilds
// the file. Killed anywhere in it, the next start and unlock find every entry exactly
// once and a sound file.
TEST(CrashSafety, KilledDuringTheUpgradeToSealedRowsLosesNothing) {
  constexpr int kExtraEntries = 20'000;
  const std::string password = "fixture-pass-1";
  TempDir templates;
  const std::string plain = templates.file("plain.db");
  std::filesystem::copy_file(MORAVIK_TEST_DATA "/watchlist_v2_plain.db", plain);
  testing::exec_sql(plain,
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(kExtraEntries) +
                        ") INSERT INTO stocks SELECT 'bulk-' || i, 'sz' || printf('%06d', i), '名称' || i, "
                        "'组' || (i % 9), i * 0.5, i, 'note ' || i, 't', 't' FROM n;");
  const auto prepare = [&](const std::string& data) {
    std::filesystem::create_directory(data);
    std::filesystem::copy_file(plain, data + "/moravik.db");
  };
  const auto upgrade_time = time_once(prepare, [&](ServeProcess& app) {
    EXPECT_EQ(app.invoke("unlock", password_body(password))->status, 200);
  });

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRounds = 8;
  int sealed_before_kill = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string data = dir.file("data");
    prepare(data);
    {
      ServeProcess app(data);
      ASSERT_TRUE(app.started());
      std::thread unlock([&] { (void)app.invoke("unlock", password_body(password)); });
      const double fraction = (round + std::uniform_real_distribution<double>(0, 1)(random)) / kRounds;
      std::this_thread::sleep_for(upgrade_time * 1.2 * fraction);
      app.kill_now();
      unlock.join();
    }
    const std::string db_path = data + "/moravik.db";
    ASSERT_EQ(testing::read_stored_state(db_path).integrity, "ok");
    if (testing::SqlConnection(db_path).text("PRAGMA user_version") == "3") ++sealed_before_kill;
    const auto stored = testing::read_stored_state(db_path, password);
    ASSERT_EQ(stored.names.size(), kExtraEntries + 3u);
    EXPECT_EQ(stored.names.at("bulk-1"), "名称1");
    EXPECT_EQ(stored.names.at("2d3f1b42-caf0-4bbc-bc06-58c3c29e6db1"), "贵州茅台MARKERNAME1");
    EXPECT_EQ(testing::read_stored_state(db_path).integrity, "ok");
  }
  std::printf("[ figures  ] %d rounds killed during the upgrade (%d after it committed); one takes %.2f s\n",
              kRounds, sealed_before_kill, upgrade_time.count());
}

// A password change replaces one row. Killed anywhere in it, one of the two passwords
// unlocks, never neither, and the entries read.
TEST(CrashSafety, KilledDuringAPasswordChangeLeavesOnePasswordWorking) {
  const std::string change = R"({"old_password":"old one","new_password":"new one"})";
  const auto prepare = [&](const std::string& data) {
    ServeProcess app(data);
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.invoke("setup_master_password", password_body("old one"))->status, 200);
    ASSERT_EQ(app.invoke("create_stock", stock_body("改密码"))->status, 200);
  };
  const auto change_time = time_once(prepare, [&](ServeProcess& app) {
    ASSERT_EQ(app.invoke("unlock", password_body("old one"))->status, 200);
    EXPECT_EQ(app.invoke("change_master_password", change)->status, 200);
  });

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRounds = 8;
  int changed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string data = dir.file("data");
    prepare(data);
    {
      ServeProcess app(data);
      ASSERT_TRUE(app.started());
      ASSERT_EQ(app.invoke("unlock", password_body("old one"))->status, 200);
      std::thread changing([&] { (void)app.invoke("change_master_password", change); });
      const double fraction = (round + std::uniform_real_distribution<double>(0, 1)(random)) / kRounds;
      std::this_thread::sleep_for(change_time * 1.2 * fraction);
      app.kill_now();
      changing.join();
    }
    const auto with_old = testing::read_stored_state(data + "/moravik.db", "old one");
    const auto with_new = testing::read_stored_state(data + "/moravik.db", "new one");
    ASSERT_EQ(with_old.integrity, "ok");
    ASSERT_NE(with_old.names.empty(), with_new.names.empty()) << "exactly one password opens the entries";
    if (!with_new.names.empty()) ++changed;
    EXPECT_EQ((with_old.names.empty() ? with_new : with_old).names.size(), 1u);
  }
  std::printf("[ figures  ] %d rounds killed during a password change (%d had changed it)\n", kRounds,
              changed);
}

}  // namespace
}  // namespace moravik
