// The command boundary: names, argument rejections, the lock guard, and the vault's
// state machine, all through the dispatcher as the carriers use it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "support/dispatch_client.h"

namespace moravik {
namespace {

using testing::DispatchClient;
using testing::exec_sql;
using testing::TempDir;

// Lookup is by exact name: another case, a missing letter, the empty string, a trailing space and
// a trailing newline each miss. A miss comes back as known == false, apart from a command that ran
// and failed, and its wording comes from unknown_command_text.
TEST(Dispatch, UnknownNamesAreNotCommands) {
  TempDir dir;
  DispatchClient client(dir);
  for (const char* name : {"Lock", "get_stock", "", "get_stocks ", "lock\n"}) {
    EXPECT_FALSE(client.call(name).known) << name;
  }
  EXPECT_EQ(unknown_command_text("Lock"), "Command Lock not found");
}

// No password is ever set in this test, so the vault stays locked and the cases can share one
// client. A case that expects an argument message therefore also shows that the arguments were
// read before the guard was asked.
TEST(Dispatch, ArgumentRejectionsComeBeforeTheGuard) {
  TempDir dir;
  DispatchClient client(dir);
  struct Case {
    const char* name;
    const char* args;
    const char* expected;
  };
  // A missing top-level key and a missing field inside a structured argument are worded
  // differently: create_stock with {} lacks the "required key req", while a req without code is
  // "missing field `code`". A wrong type inside req is still reported against `req`: quantity
  // 100.5 names the argument, the offending value and the expected i32. The fetch_kline limits on
  // period and count, and the other unguarded checks on values, answer in the application's own
  // words.
  const Case cases[] = {
      {"unlock", "{}",
       "ERR:invalid args `password` for command `unlock`: command unlock missing required key password"},
      {"unlock", R"({"password":null})",
       "ERR:invalid args `password` for command `unlock`: invalid type: null, expected a string"},
      {"delete_stock", R"({"id":5})",
       "ERR:invalid args `id` for command `delete_stock`: invalid type: integer `5`, expected a string"},
      {"create_stock", "{}",
       "ERR:invalid args `req` for command `create_stock`: command create_stock missing required key req"},
      {"create_stock", R"({"req":{"name":"x"}})",
       "ERR:invalid args `req` for command `create_stock`: missing field `code`"},
      {"update_stock", R"({"req":{"id":"a","code":"c","name":"n","quantity":100.5}})",
       "ERR:invalid args `req` for command `update_stock`: invalid type: floating point `100.5`, expected "
       "i32"},
      {"save_settings", R"({"settings":{"auto_lock_minutes":5}})",
       "ERR:invalid args `settings` for command `save_settings`: missing field `refresh_interval`"},
      {"fetch_quotes", R"({"codes":"sh600519"})",
       "ERR:invalid args `codes` for command `fetch_quotes`: invalid type: string \"sh600519\", expected a "
       "sequence"},
      {"fetch_kline", R"({"code":"sh600519","period":"day","adjust":"qfq"})",
       "ERR:invalid args `count` for command `fetch_kline`: command fetch_kline missing required key count"},
      {"fetch_kline", R"({"code":"sh600519","period":"5min","adjust":"qfq","count":10})",
       "ERR:无法获取图表: 周期只能是 day、week 或 month"},
      {"fetch_kline", R"({"code":"sh600519","period":"day","adjust":"qfq","count":1000})",
       "ERR:无法获取图表: K线数量须为 1 到 640 的整数"},
      {"fetch_minutes", R"({"code":"sh600519?x=1"})", "ERR:股票代码格式不正确"},
      {"suggest_stocks", R"({"query":7})",
       "ERR:invalid args `query` for command `suggest_stocks`: invalid type: integer `7`, expected a string"},
      {"suggest_stocks", R"({"query":" "})", "ERR:请输入股票代码、名称或拼音"},
      {"suggest_stocks", R"({"query":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
       "ERR:搜索内容过长"},
      // With the arguments right, the guard answers.
      {"update_stock", R"({"req":{"id":"a","code":"c","name":"n"}})", "ERR:应用已锁定"},
      {"create_stock", R"({"req":{"code":"c","name":"n"}})", "ERR:应用已锁定"},
      {"delete_stock", R"({"id":"a"})", "ERR:应用已锁定"},
      {"get_stocks", "{}", "ERR:应用已锁定"},
      {"get_dashboard", "{}", "ERR:应用已锁定"},
      {"export_data", "{}", "ERR:应用已锁定"},
      {"wipe_all_data", "{}", "ERR:应用已锁定"},
      {"save_settings", R"({"settings":{"auto_lock_minutes":0,"refresh_interval":-1}})", "ERR:应用已锁定"},
      // Unguarded commands work while locked; extra keys are ignored.
      {"lock", R"({"unrelated":1})", "null"},
      {"is_unlocked", "{}", "false"},
      {"check_has_master_password", "{}", "false"},
      {"get_settings", "{}",
       R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})"},
      {"fetch_quotes", R"({"codes":[]})", "[]"},
  };
  // The whole answer is compared, so a change in wording fails as well. The guarded cases use code
  // "c" and refresh_interval -1 on purpose: both have the right type, so the guard answers before
  // such values are judged.
  for (const auto& c : cases) EXPECT_EQ(client.text(c.name, c.args), c.expected) << c.name << " " << c.args;
  // Asked once more after the table has run, now without passing arguments. The defaults show that
  // the refused save_settings above stored nothing.
  EXPECT_EQ(client.text("get_settings"),
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");
}

// The lock policy is the table's: every guarded command is refused while locked, and
// every other one runs. A new command needs well-formed arguments here, so that the
// guard, and not an argument rejection, is what answers it.
TEST(Dispatch, TheTablesGuardIsTheLockPolicy) {
  // Holds entries just for commands that need arguments; the loop below sends {} for a name that
  // is not here. Values must parse but need not refer to anything stored: id "a" exists nowhere,
  // and the guard has to answer before that matters.
  const std::map<std::string_view, std::string_view> well_formed = {
      {"setup_master_password", R"({"password":"pw"})"},
      {"unlock", R"({"password":"pw"})"},
      {"change_master_password", R"({"old_password":"pw","new_password":"pw2"})"},
      {"create_stock", R"({"req":{"code":"sh600519","name":"n"}})"},
      {"update_stock", R"({"req":{"id":"a","code":"sh600519","name":"n"}})"},
      {"delete_stock", R"({"id":"a"})"},
      {"rename_group", R"({"from":"a","to":"b"})"},
      {"set_stock_order", R"({"ids":["a"]})"},
      {"pin_stock", R"({"id":"a","pinned":true})"},
      {"create_group", R"({"name":"g"})"},
      {"delete_group", R"({"name":"g","delete_entries":false})"},
      {"set_group_order", R"({"names":["g"]})"},
      {"fetch_quotes", R"({"codes":[]})"},
      {"save_settings", R"({"settings":{"auto_lock_minutes":5,"refresh_interval":30}})"},
      {"reset_vault", R"({"confirm":"清除"})"},
      {"import_data", R"({"document":"{\"stocks\": []}","mode":"replace"})"},
      {"create_alert", R"({"code":"sh600519","kind":"price_above","threshold":1800})"},
      {"update_alert", R"({"id":"a","threshold":1800,"enabled":true})"},
      {"delete_alert", R"({"id":"a"})"},
      {"check_alerts", R"({"quotes":[{"code":"sh600519","current_price":1801.5,"change_percent":1}]})"},
      {"mark_alert_log_seen", R"({"through":1})"},
      // Refused by their own checks, before any request could leave the machine.
      {"fetch_kline", R"({"code":"600519","period":"day","adjust":"qfq","count":320})"},
      {"fetch_minutes", R"({"code":"600519"})"},
      {"suggest_stocks", R"({"query":"  "})"},
  };
  // The policy itself, by name: a command that turns unguarded, or a new unguarded one,
  // changes this list on purpose.
  const std::set<std::string_view> answered_while_locked = {
      "check_has_master_password",
      "setup_master_password",
      "unlock",
      "lock",
      "is_unlocked",
      "fetch_quotes",
      "fetch_kline",
      "fetch_minutes",
      "suggest_stocks",
      "get_settings",
      "reset_vault",
  };
  // Collected from the table's guard column while the loop runs, then compared as a whole with the
  // hand-written list, so the table and the list cannot drift apart unnoticed.
  std::set<std::string_view> unguarded;
  // Stops early on an empty table, over which the loop would check no command at all.
  ASSERT_FALSE(command_table().empty());
  for (const Command& command : command_table()) {
    if (command.guard == Guard::None) unguarded.insert(command.name);
    // A fresh folder for each: set-up would unlock the ones after it.
    TempDir dir;
    // The client starts on an empty folder, so each command meets a locked vault with no password
    // set. With a shared folder, setup_master_password would succeed and later guarded commands
    // would no longer be refused.
    DispatchClient client(dir);
    const auto args = well_formed.find(command.name);
    const std::string answer = client.text(command.name, args != well_formed.end() ? args->second : "{}");
    // Catches a new command that was not given an entry in well_formed: it fails here with its
    // name and the rejection text, instead of passing or failing the guard checks below for the
    // wrong reason.
    EXPECT_FALSE(answer.starts_with("ERR:invalid args")) << command.name << ": " << answer;
    if (command.guard == Guard::Unlocked) {
      EXPECT_EQ(answer, "ERR:应用已锁定") << command.name;
    } else {
      // An unguarded command may still fail, as long as the reason is not the lock. unlock, for
      // instance, answers ERR:主密码未设置 on this fresh folder, and that passes.
      EXPECT_NE(answer, "ERR:应用已锁定") << command.name;
    }
    // Compares behaviour with the named list rather than with the table. If a command's guard were
    // changed in the table, the branch above would follow the change and pass, but this line would
    // fail until the list is changed too.
    EXPECT_EQ(answer != "ERR:应用已锁定", answered_while_locked.contains(command.name)) << command.name;
  }
  // Covers what the loop cannot see: a name that stays in the list after its command has left the
  // table is never visited above, but makes the two sets differ.
  EXPECT_EQ(unguarded, answered_while_locked);
}

// Which commands carry a password, by name; the browser carrier ends their connections.
TEST(Dispatch, TheCommandsThatCarryASecretArePinned) {
  // Two checks work together: carries_secret must agree with the secret column for each command of
  // the table, and the names so marked must be exactly the four written out below. The first
  // catches a lookup that goes wrong, the second a column that was changed.
  std::set<std::string_view> carrying;
  for (const Command& command : command_table()) {
    EXPECT_EQ(carries_secret(command.name), command.secret == Secret::Carries) << command.name;
    if (command.secret == Secret::Carries) carrying.insert(command.name);
  }
  EXPECT_EQ(carrying, (std::set<std::string_view>{"setup_master_password", "unlock", "change_master_password",
                                                  "reset_vault"}));
  // The lookup is as exact as the dispatcher's: another case or an empty name is no match and
  // answers false, not an error.
  EXPECT_FALSE(carries_secret("Unlock"));
  EXPECT_FALSE(carries_secret(""));
}

// Uses lock, which needs no arguments, so a refusal can only come from reading the argument text
// itself. Empty text does not stand for {}, and a complete object followed by more text is refused
// as a whole.
TEST(Dispatch, ArgumentsThatAreNoObjectAreRefused) {
  TempDir dir;
  DispatchClient client(dir);
  for (const char* args : {"", "[]", "null", "\"x\"", "{", "{\"password\":\"a\"} trailing"}) {
    // call() keeps the parts of an answer separate: the name was known, the command did not
    // succeed, and the body holds the message without the ERR: that failed answers from text()
    // begin with.
    auto answer = client.call("lock", args);
    EXPECT_TRUE(answer.known);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_TRUE(answer.body.starts_with("invalid args for command `lock`: ")) << answer.body;
  }
}

// With no password stored, unlock says that none is set rather than that this one is wrong, so a
// caller can tell first use from a mistyped password.
TEST(Vault, FreshDatabaseIsLockedWithoutPassword) {
  TempDir dir;
  DispatchClient client(dir);
  EXPECT_EQ(client.text("check_has_master_password"), "false");
  EXPECT_EQ(client.text("unlock", R"({"password":"anything"})"), "ERR:主密码未设置");
  EXPECT_EQ(client.text("get_stocks"), "ERR:应用已锁定");
}

// One client walks through the states in order, and each step relies on the one before: set-up
// leaves the vault unlocked, the refused calls must not move it, lock closes it, and the restart
// shows what was kept.
TEST(Vault, SetupUnlockLockAndRestart) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":"correct horse"})"), "null");
  EXPECT_EQ(client.text("is_unlocked"), "true");
  EXPECT_EQ(client.text("get_stocks"), "[]");
  EXPECT_EQ(client.text("check_has_master_password"), "true");

  // A second set-up is refused and changes nothing.
  EXPECT_EQ(client.text("setup_master_password", R"({"password":"other"})"), "ERR:主密码已设置");
  // The refused set-up must not close the vault either. That it did not replace the password shows
  // after the restart, where "other" is wrong and the first password still opens it.
  EXPECT_EQ(client.text("is_unlocked"), "true");

  // A wrong password while unlocked leaves it unlocked.
  EXPECT_EQ(client.text("unlock", R"({"password":"correct horse "})"), "ERR:主密码错误");
  EXPECT_EQ(client.text("is_unlocked"), "true");

  EXPECT_EQ(client.text("lock"), "null");
  // Locking a locked vault succeeds again, so callers need not ask for the state first.
  EXPECT_EQ(client.text("lock"), "null");
  EXPECT_EQ(client.text("get_stocks"), "ERR:应用已锁定");
  EXPECT_EQ(client.text("get_settings"),
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");

  // From here the password has to be checked against what the database holds, and the wrong one is
  // tried first to show that a failed attempt does not spoil the next.
  client.restart();
  EXPECT_EQ(client.text("is_unlocked"), "false");
  EXPECT_EQ(client.text("unlock", R"({"password":"other"})"), "ERR:主密码错误");
  EXPECT_EQ(client.text("unlock", R"({"password":"correct horse"})"), "null");
  EXPECT_EQ(client.text("get_stocks"), "[]");
}

TEST(Vault, StoredFormsHaveTheirShapes) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":""})"), "null");
  sqlite3* db = nullptr;
  // Opens a second connection to the same file and reads the row behind the application's back,
  // because no command returns these columns.
  sqlite3_open(dir.file("moravik.db").c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT salt, verifier, encrypted_data_key FROM master_key", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Copies the text at once: the pointers from sqlite3_column_text belong to the statement and are
  // no longer valid after sqlite3_finalize.
  std::string salt = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  std::string verifier = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
  std::string sealed = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // 24 Base64 characters are six groups of four; with two padding characters the last group holds
  // a single byte, so the salt is 5 * 3 + 1 = 16 bytes.
  EXPECT_EQ(salt.size(), 24u);
  EXPECT_TRUE(salt.ends_with("=="));
  // The length follows from the hash string's layout: the prefix below has 31 characters, then
  // come 22 characters of unpadded Base64 for a 16-byte salt, a $ and 43 characters for a 32-byte
  // hash: 31 + 22 + 1 + 43 = 97. Changing the Argon2 parameters changes the prefix and must be
  // done here too.
  EXPECT_EQ(verifier.size(), 97u);
  EXPECT_TRUE(verifier.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(sealed.size(), 96u);

  // The empty password is a password like any other.
  EXPECT_EQ(client.text("lock"), "null");
  // A single space must not open a vault whose password is empty, which would happen if either
  // side were trimmed.
  EXPECT_EQ(client.text("unlock", R"({"password":" "})"), "ERR:主密码错误");
  EXPECT_EQ(client.text("unlock", R"({"password":""})"), "null");
}

// Each case damages one column of the stored key row and then unlocks with the right password, so
// the failure comes from the stored material and not from the password.
TEST(Vault, DamagedKeyMaterialFailsAndStaysLocked) {
  struct Case {
    const char* sql;
    const char* expected_prefix;
  };
  // The cases reach different stages. The first overwrites characters 41 to 44 (substr counts from
  // 1) with valid Base64, so length and decoding hold and only decryption fails. The salt without
  // padding already fails to decode; with its padding it decodes and fails in key derivation, as
  // its 4 bytes are below Argon2's minimum of 8. A NULL verifier counts as no password set.
  const Case cases[] = {
      {"UPDATE master_key SET encrypted_data_key = substr(encrypted_data_key, 1, 40) || 'AAAA' || "
       "substr(encrypted_data_key, 45)",
       "ERR:加密错误: 解密失败: "},
      {"UPDATE master_key SET encrypted_data_key = 'not base64!'", "ERR:加密错误: Base64 解码失败: "},
      {"UPDATE master_key SET salt = 'c2FsdA'", "ERR:加密错误: Invalid"},
      {"UPDATE master_key SET salt = 'c2FsdA=='", "ERR:加密错误: 密钥派生失败: "},
      {"UPDATE master_key SET verifier = 'plain text'", "ERR:加密错误: 哈希解析失败: "},
      {"UPDATE master_key SET verifier = NULL", "ERR:主密码未设置"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DispatchClient client(dir);
    ASSERT_EQ(client.text("setup_master_password", R"({"password":"pw"})"), "null");
    // NOT NULL cannot be lifted; rebuild the table without it for the NULL case.
    if (std::string(c.sql).find("NULL") != std::string::npos) {
      // CREATE TABLE ... AS SELECT copies column names and rows but no constraints, so the renamed
      // copy accepts the NULL that the UPDATE below writes.
      exec_sql(
          dir.file("moravik.db"),
          "CREATE TABLE mk2 AS SELECT * FROM master_key; DROP TABLE master_key; ALTER TABLE mk2 RENAME TO "
          "master_key;");
    }
    exec_sql(dir.file("moravik.db"), c.sql);
    // Set-up left the vault unlocked, and a failed unlock does not lock an open one. Without the
    // restart the is_unlocked check below would answer true.
    client.restart();
    std::string answer = client.text("unlock", R"({"password":"pw"})");
    // A prefix is enough, since what follows is detail from the failing step and may vary.
    EXPECT_TRUE(answer.starts_with(c.expected_prefix)) << c.sql << " -> " << answer;
    EXPECT_EQ(client.text("is_unlocked"), "false");
  }
}

TEST(Watchlist, CreateGetUpdateDeleteThroughTheDispatcher) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":"pw"})"), "null");

  // The request carries an id and a null group to show what create does with them: the id is
  // ignored in favour of a new one, and null selects the default group 自选.
  auto created = nlohmann::json::parse(client.text(
      "create_stock",
      R"({"req":{"code":"sh600519","name":"贵州茅台","group_name":null,"cost_price":1500,"quantity":100,"id":"ignored"}})"));
  EXPECT_EQ(created["group_name"], "自选");
  EXPECT_NE(created["id"], "ignored");
  // Field order and number forms as written for the page.
  std::string listed = client.text("get_stocks");
  // Built as text, not compared as parsed JSON, because parsing would hide the field order and the
  // form of numbers: cost_price was sent as 1500 and must be listed as 1500.0, while quantity
  // stays 100.
  std::string expected =
      "[{\"id\":\"" + created["id"].get<std::string>() +
      R"(","code":"sh600519","name":"贵州茅台","group_name":"自选","cost_price":1500.0,"quantity":100,"notes":"","created_at":")" +
      created["created_at"].get<std::string>() + R"(","updated_at":")" +
      created["updated_at"].get<std::string>() + R"(","position":1,"pinned":false}])";
  EXPECT_EQ(listed, expected);

  std::string id = created["id"];
  EXPECT_EQ(
      client.text("update_stock", R"({"req":{"id":")" + id + R"(","code":"sh600000","name":"浦发银行"}})"),
      "null");
  auto updated = nlohmann::json::parse(client.text("get_stocks"))[0];
  EXPECT_EQ(updated["created_at"], created["created_at"]);
  // The update left cost_price out, and the stored 1500.0 became 0.0: an update writes the whole
  // entry, and an omitted field falls back to its default instead of keeping its value. Only the
  // creation time is carried over.
  EXPECT_EQ(updated["cost_price"], 0.0);
  EXPECT_EQ(client.text("delete_stock", R"({"id":")" + id + "\"}"), "null");
  // The code "c" would not pass the code check, yet the missing record is what is reported, so the
  // entry is looked up first.
  EXPECT_EQ(client.text("update_stock", R"({"req":{"id":")" + id + R"(","code":"c","name":"n"}})"),
            "ERR:未找到记录: " + id);
  // Deleting an unknown id succeeds, unlike updating one, so a repeated delete does no harm.
  EXPECT_EQ(client.text("delete_stock", R"({"id":"no-such-id"})"), "null");
}

TEST(Watchlist, DashboardAndExportDocument) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":"pw"})"), "null");
  EXPECT_EQ(client.text("get_dashboard"),
            R"({"total_stocks":0,"total_groups":0,"total_cost":0.0,"group_stats":[]})");
  // The answer is a JSON string that itself contains a JSON document, hence the escaped quotes and
  // line breaks. An empty list is still written as a stocks array.
  EXPECT_EQ(client.text("export_data"), R"("{\n  \"stocks\": []\n}")");

  auto created = nlohmann::json::parse(client.text(
      "create_stock",
      R"({"req":{"code":"sh600519","name":"茅台\"A\"","group_name":"重仓","cost_price":1500,"quantity":2}})"));
  // Parsing once removes the outer string and leaves the document as a file would hold it. Its
  // keys are in alphabetical order with two spaces of indentation, unlike the field order of
  // get_stocks.
  std::string document = nlohmann::json::parse(client.text("export_data")).get<std::string>();
  std::string expected =
      "{\n  \"stocks\": [\n    {\n"
      "      \"code\": \"sh600519\",\n"
      "      \"cost_price\": 1500.0,\n"
      "      \"created_at\": \"" +
      created["created_at"].get<std::string>() +
      "\",\n"
      "      \"group_name\": \"重仓\",\n"
      "      \"id\": \"" +
      created["id"].get<std::string>() +
      "\",\n"
      "      \"name\": \"茅台\\\"A\\\"\",\n"
      "      \"notes\": \"\",\n"
      "      \"pinned\": false,\n"
      "      \"position\": 1,\n"
      "      \"quantity\": 2,\n"
      "      \"updated_at\": \"" +
      created["updated_at"].get<std::string>() +
      "\"\n"
      "    }\n  ]\n}";
  EXPECT_EQ(document, expected);
  // The cost is price times quantity, 1500 * 2 = 3000.0, and with a single group the group's
  // figures equal the totals.
  EXPECT_EQ(
      client.text("get_dashboard"),
      R"({"total_stocks":1,"total_groups":1,"total_cost":3000.0,"group_stats":[{"group_name":"重仓","stock_count":1,"total_cost":3000.0}]})");
}

TEST(Watchlist, WipeLocksAndForgetsThePassword) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":"pw"})"), "null");
  ASSERT_EQ(client.text("create_stock", R"({"req":{"code":"sh600519","name":"n"}})").substr(0, 1), "{");
  // Values other than the defaults, so that the later get_settings can tell whether the wipe reset
  // them: 9 and 99 must be back to 5 and 30.
  ASSERT_EQ(client.text("save_settings", R"({"settings":{"auto_lock_minutes":9,"refresh_interval":99}})"),
            "null");
  EXPECT_EQ(client.text("wipe_all_data"), "null");
  EXPECT_EQ(client.text("is_unlocked"), "false");
  EXPECT_EQ(client.text("check_has_master_password"), "false");
  EXPECT_EQ(client.text("get_stocks"), "ERR:应用已锁定");
  EXPECT_EQ(client.text("get_settings"),
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");
  // Set-up is accepted again, with another password, which shows that the old key row is gone and
  // not merely locked.
  EXPECT_EQ(client.text("setup_master_password", R"({"password":"new"})"), "null");
  EXPECT_EQ(client.text("get_stocks"), "[]");
}

TEST(Watchlist, FailedWipeLeavesTheApplicationUnlocked) {
  TempDir dir;
  DispatchClient client(dir);
  ASSERT_EQ(client.text("setup_master_password", R"({"password":"pw"})"), "null");
  // The trigger makes SQLite refuse the deletion from inside the wipe. It fires once per deleted
  // row, so an entry must exist for it to act; the create below supplies one and is itself
  // unaffected, being an insert.
  exec_sql(
      dir.file("moravik.db"),
      "CREATE TRIGGER keep BEFORE DELETE ON sealed_stocks BEGIN SELECT RAISE(ABORT, 'wipe refused'); END");
  ASSERT_EQ(client.text("create_stock", R"({"req":{"code":"sh600519","name":"n"}})").substr(0, 1), "{");
  EXPECT_EQ(client.text("wipe_all_data"), "ERR:数据库错误: wipe refused");
  // The vault may close only once the deletion has succeeded. Here the password is still stored
  // and the session still open, so the user keeps access to the data that was not wiped.
  EXPECT_EQ(client.text("is_unlocked"), "true");
  EXPECT_EQ(client.text("check_has_master_password"), "true");
}

TEST(Startup, FatalFailuresNameTheirCause) {
  TempDir dir;
  // A file where the data directory should be.
  std::string blocked = dir.file("blocked");
  FILE* f = std::fopen(blocked.c_str(), "w");
  std::fputs("x", f);
  std::fclose(f);
  // The path names a regular file, so no directory can exist there. The failure comes back as a
  // value with a fixed message for the user and the underlying cause in detail.
  auto state = setup_app_state(blocked);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "数据库初始化失败");
  EXPECT_TRUE(state.error().detail.starts_with("Database(")) << state.error().detail;

  // Neither "a" nor "b" exists yet, so the missing parents have to be created as well.
  auto fresh = setup_app_state(dir.path() / "a" / "b");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "moravik.db"));
  // The mask drops the set-id and sticky bits, leaving the plain permissions: the owner has full
  // access, group and others none.
  EXPECT_EQ(std::filesystem::status(dir.path() / "a" / "b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace moravik
