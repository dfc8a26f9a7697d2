// The user's own order and the groups through the dispatcher: places and pins, the
// groups' commands with their errors, an older file that keeps every row, and a backup
// that brings the order back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/schema.h"
#include "support/dispatch_client.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using nlohmann::json;
using testing::DispatchClient;
using testing::exec_sql;
using testing::set_up_unlocked;
using testing::SqlConnection;
using testing::TempDir;

// The file a version-5 build left: password "fixture-pass-5"; 贵州茅台MARKERNAME5 (sh600519,
// group MARKERGROUP5, note MARKERNOTE5), 平安银行 and 中国平安 in 自选, 宁德时代 in 新能源; an
// alert on sh600519 that fired once; the settings 15, 60, green, "price,change".
constexpr const char* kVersion5Fixture = MORAVIK_TEST_DATA "/watchlist_v5.db";
constexpr const char* kVersion5Password = R"({"password":"fixture-pass-5"})";

// Creates an entry and answers its id.
std::string add(DispatchClient& client, const std::string& req) {
  const std::string answer = client.text("create_stock", R"({"req":)" + req + "}");
  EXPECT_EQ(answer.substr(0, 1), "{") << answer;
  return answer.starts_with("{") ? json::parse(answer)["id"].get<std::string>() : "";
}

// Each entry's name with its place, "name:position" and a "*" when pinned, in the order
// get_stocks gives.
std::string places(DispatchClient& client) {
  std::string out;
  for (const json& stock : json::parse(client.text("get_stocks"))) {
    if (!out.empty()) out += ' ';
    out += stock["name"].get<std::string>() + ":" + std::to_string(stock["position"].get<long long>());
    if (stock["pinned"].get<bool>()) out += '*';
  }
  return out;
}

std::string ids_json(const std::vector<std::string>& ids) {
  return json{{"ids", ids}}.dump();
}

// Every stored row as text, blobs included: nothing of it may change where nothing should.
std::string every_row(const TempDir& dir) {
  return SqlConnection(dir.file("moravik.db"))
      .text(
          "SELECT group_concat(r, '|') FROM (SELECT id || hex(code_index) || hex(group_index) || hex(record) "
          "AS r "
          "FROM sealed_stocks UNION ALL SELECT id || hex(record) FROM sealed_alerts UNION ALL SELECT "
          "hex(record) FROM sealed_alert_log UNION ALL SELECT id || ':' || position || hex(name_index) || "
          "hex(record) FROM sealed_groups UNION ALL SELECT salt || verifier || encrypted_data_key FROM "
          "master_key UNION ALL SELECT auto_lock_minutes || rise_color || watchlist_columns FROM settings)");
}

TEST(Order, AVersionFiveFileKeepsEveryRowAndItsOrder) {
  TempDir dir;
  std::filesystem::copy_file(kVersion5Fixture, dir.file("moravik.db"));
  std::string before;
  {
    SqlConnection raw(dir.file("moravik.db"));
    ASSERT_EQ(raw.text("PRAGMA user_version"), "5");
    before = raw.text(
        "SELECT group_concat(id || hex(record), '|') FROM (SELECT id, record FROM sealed_stocks UNION ALL "
        "SELECT id, record FROM sealed_alerts UNION ALL SELECT id, record FROM sealed_alert_log)");
  }
  DispatchClient client(dir);
  {
    // The new columns and table come at the start, before any unlock; the rows stay as they were.
    SqlConnection raw(dir.file("moravik.db"));
    EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(latest_schema_version()));
    EXPECT_EQ(
        raw.text("SELECT group_concat(id || hex(record), '|') FROM (SELECT id, record FROM sealed_stocks "
                 "UNION ALL SELECT id, record FROM sealed_alerts UNION ALL SELECT id, record FROM "
                 "sealed_alert_log)"),
        before);
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sealed_groups"), "0");
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  }
  ASSERT_EQ(client.text("unlock", kVersion5Password), "null");
  // Every entry at place 0: the list keeps the order it had.
  EXPECT_EQ(places(client), "贵州茅台MARKERNAME5:0 宁德时代:0 中国平安:0 平安银行:0");
  EXPECT_EQ(json::parse(client.text("get_alerts")).size(), 1U);
  EXPECT_EQ(json::parse(client.text("get_alert_log"))[0]["name"], "贵州茅台MARKERNAME5");
  EXPECT_EQ(
      client.text("get_settings"),
      R"({"auto_lock_minutes":15,"refresh_interval":60,"rise_color":"green","watchlist_columns":"price,change"})");
  EXPECT_EQ(client.text("get_groups"), R"(["MARKERGROUP5","新能源","自选"])");
  // A new entry goes below them all.
  add(client, R"({"code":"sz000651","name":"格力电器"})");
  EXPECT_EQ(places(client), "贵州茅台MARKERNAME5:0 宁德时代:0 中国平安:0 平安银行:0 格力电器:1");
}

TEST(Order, EntriesAreMovedAndPinnedWithoutTheirRecordsRewritten) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  const std::string a = add(client, R"({"code":"sh600519","name":"a"})");
  const std::string b = add(client, R"({"code":"sh600000","name":"b"})");
  const std::string c = add(client, R"({"code":"sz000001","name":"c","group_name":"g"})");
  // New entries go to the bottom; the list's own order (group, then code) is unchanged.
  EXPECT_EQ(places(client), "c:3 b:2 a:1");
  const std::string records =
      SqlConnection(dir.file("moravik.db")).text("SELECT group_concat(id || hex(record)) FROM sealed_stocks");

  ASSERT_EQ(client.text("set_stock_order", ids_json({c, a, b})), "null");
  EXPECT_EQ(places(client), "c:1 b:3 a:2");
  // Those not listed keep their places.
  ASSERT_EQ(client.text("set_stock_order", ids_json({b})), "null");
  EXPECT_EQ(places(client), "c:1 b:1 a:2");
  ASSERT_EQ(client.text("set_stock_order", ids_json({})), "null");

  const json pinned = json::parse(client.text("pin_stock", json{{"id", a}, {"pinned", true}}.dump()));
  EXPECT_EQ(pinned["id"], a);
  EXPECT_EQ(pinned["pinned"], true);
  EXPECT_EQ(pinned["position"], 2);
  EXPECT_EQ(places(client), "c:1 b:1 a:2*");
  EXPECT_EQ(
      SqlConnection(dir.file("moravik.db")).text("SELECT group_concat(id || hex(record)) FROM sealed_stocks"),
      records)
      << "a move or a pin seals nothing again";

  // An edit and a rename keep the place and the pin.
  ASSERT_EQ(
      client.text("update_stock", json{{"req", {{"id", a}, {"code", "sh600519"}, {"name", "a2"}}}}.dump()),
      "null");
  ASSERT_EQ(client.text("rename_group", R"({"from":"自选","to":"h"})"), "null");
  EXPECT_EQ(places(client), "c:1 b:1 a2:2*");

  // Refused, and nothing changes.
  const std::string stored = client.text("get_stocks");
  struct Case {
    const char* command;
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"set_stock_order", ids_json({c, "no-such-id", a}), "ERR:股票不存在"},
      {"set_stock_order", ids_json({a, b, a}), "ERR:无法调整顺序: 股票 " + a + " 出现了两次"},
      {"pin_stock", R"({"id":"no-such-id","pinned":true})", "ERR:股票不存在"},
      {"pin_stock", json{{"id", a}, {"pinned", 1}}.dump(),
       "ERR:invalid args `pinned` for command `pin_stock`: invalid type: integer `1`, expected a boolean"},
      {"set_stock_order", R"({"ids":"x"})",
       "ERR:invalid args `ids` for command `set_stock_order`: invalid type: string \"x\", expected a "
       "sequence"},
      {"create_stock", R"({"req":{"code":"sh601318","name":"n","position":-1}})",
       "ERR:无法调整顺序: 位置须为 0 到 9007199254740991 的整数"},
      {"create_stock", R"({"req":{"code":"sh601318","name":"n","position":9007199254740992}})",
       "ERR:无法调整顺序: 位置须为 0 到 9007199254740991 的整数"},
  };
  for (const Case& k : cases) EXPECT_EQ(client.text(k.command, k.args), k.expected) << k.command << k.args;
  EXPECT_EQ(client.text("get_stocks"), stored);

  // Undoing a delete gives the entry its place and pin back.
  ASSERT_EQ(client.text("delete_stock", json{{"id", a}}.dump()), "null");
  add(client, R"({"code":"sh600519","name":"a2","group_name":"h","position":2,"pinned":true})");
  EXPECT_EQ(places(client), "c:1 b:1 a2:2*");
}

TEST(Order, GroupsAreMadeOrderedRenamedAndRefused) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  EXPECT_EQ(client.text("get_groups"), "[]");
  add(client, R"({"code":"sh600519","name":"a"})");
  add(client, R"({"code":"sh600000","name":"b","group_name":"重仓"})");
  // Named by entries only: in text order.
  EXPECT_EQ(client.text("get_groups"), R"(["自选","重仓"])");
  // A stored group comes first, the others after it in text order.
  EXPECT_EQ(client.text("create_group", R"({"name":"空组"})"), R"(["空组","自选","重仓"])");
  EXPECT_EQ(client.text("create_group", R"({"name":"B"})"), R"(["空组","B","自选","重仓"])");
  EXPECT_EQ(client.text("set_group_order", R"({"names":["重仓","空组"]})"), R"(["重仓","空组","B","自选"])");
  EXPECT_EQ(client.text("set_group_order", R"({"names":["自选","重仓","空组","B"]})"),
            R"(["自选","重仓","空组","B"])");

  const std::string rows = every_row(dir);
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  const Case cases[] = {
      {"create_group", R"({"name":"空组"})", "ERR:分组已存在"},
      {"create_group", R"({"name":"自选"})", "ERR:分组已存在"},
      {"create_group", R"({"name":" \u3000\t"})", "ERR:分组名不能为空"},
      {"set_group_order", R"({"names":["自选","无此组"]})", "ERR:分组不存在"},
      {"set_group_order", R"({"names":["自选","B","自选"]})", "ERR:无法调整顺序: 分组 自选 出现了两次"},
      {"delete_group", R"({"name":"无此组","delete_entries":false})", "ERR:分组不存在"},
      {"delete_group", R"({"name":"无此组","delete_entries":true})", "ERR:分组不存在"},
      {"delete_group", R"({"name":"自选","delete_entries":false})", "ERR:默认分组不能删除"},
      {"delete_group", R"({"name":"B"})",
       "ERR:invalid args `delete_entries` for command `delete_group`: command delete_group missing required "
       "key "
       "delete_entries"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.text(c.command, c.args), c.expected) << c.command << c.args;
  EXPECT_EQ(every_row(dir), rows);

  // An empty stored group is renamed in its place; renamed onto a stored group, it joins it.
  ASSERT_EQ(client.text("rename_group", R"({"from":"空组","to":"观察"})"), "null");
  EXPECT_EQ(client.text("get_groups"), R"(["自选","重仓","观察","B"])");
  ASSERT_EQ(client.text("rename_group", R"({"from":"重仓","to":"B"})"), "null");
  EXPECT_EQ(client.text("get_groups"), R"(["自选","观察","B"])");
  EXPECT_EQ(json::parse(client.text("get_stocks"))[0]["group_name"], "B");
  ASSERT_EQ(client.text("delete_group", R"({"name":"B","delete_entries":false})"),
            R"({"moved":1,"deleted":0})");
  // Renamed to a name only entries had: that group takes its place.
  add(client, R"({"code":"sz000001","name":"c","group_name":"新"})");
  ASSERT_EQ(client.text("rename_group", R"({"from":"观察","to":"新"})"), "null");
  EXPECT_EQ(client.text("get_groups"), R"(["自选","新"])");
}

// Both ways of deleting a group, each in one transaction: a step that fails part-way (here
// the stored group's row cannot go) leaves every entry, alert and group as it was.
TEST(Order, DeletingAGroupMovesOrDeletesItsEntriesAllOrNothing) {
  for (const bool delete_entries : {false, true}) {
    SCOPED_TRACE(delete_entries ? "deleting the entries" : "moving the entries");
    TempDir dir;
    DispatchClient client(dir);
    set_up_unlocked(client);
    add(client, R"({"code":"sh600519","name":"a","group_name":"g"})");
    add(client, R"({"code":"sh600000","name":"b","group_name":"g"})");
    add(client, R"({"code":"sh600000","name":"b elsewhere"})");
    for (const char* code : {"sh600519", "sh600000"}) {
      ASSERT_EQ(client.text("create_alert",
                            json{{"code", code}, {"kind", "price_above"}, {"threshold", 9}}.dump())[0],
                '{');
    }
    ASSERT_EQ(client.text("set_group_order", R"({"names":["g","自选"]})"), R"(["g","自选"])");
    const std::string args = json{{"name", "g"}, {"delete_entries", delete_entries}}.dump();

    exec_sql(dir.file("moravik.db"),
             "CREATE TRIGGER keep BEFORE DELETE ON sealed_groups BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const std::string rows = every_row(dir);
    EXPECT_EQ(client.text("delete_group", args), "ERR:数据库错误: kept");
    EXPECT_EQ(every_row(dir), rows);
    exec_sql(dir.file("moravik.db"), "DROP TRIGGER keep");

    if (!delete_entries) {
      EXPECT_EQ(client.text("delete_group", args), R"({"moved":2,"deleted":0})");
      EXPECT_EQ(places(client), "b:2 b elsewhere:3 a:1");
      for (const json& stock : json::parse(client.text("get_stocks"))) EXPECT_EQ(stock["group_name"], "自选");
      EXPECT_EQ(json::parse(client.text("get_alerts")).size(), 2U);
      EXPECT_EQ(client.text("get_groups"), R"(["自选"])");
      continue;
    }
    // The alert of a code no other entry has goes with the entries.
    EXPECT_EQ(client.text("delete_group", args), R"({"moved":0,"deleted":2})");
    EXPECT_EQ(places(client), "b elsewhere:3");
    const json alerts = json::parse(client.text("get_alerts"));
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0]["code"], "sh600000");
    EXPECT_EQ(client.text("get_groups"), R"(["自选"])");
    // 自选 itself can go with its entries.
    EXPECT_EQ(client.text("delete_group", R"({"name":"自选","delete_entries":true})"),
              R"({"moved":0,"deleted":1})");
    EXPECT_EQ(client.text("get_groups"), "[]");
  }
}

TEST(Order, ABackupBringsThePlacesAndGroupsBack) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  const std::string a = add(client, R"({"code":"sh600519","name":"a"})");
  const std::string b = add(client, R"({"code":"sh600000","name":"b","group_name":"重仓"})");
  const std::string c = add(client, R"({"code":"sz000001","name":"c"})");
  ASSERT_EQ(client.text("set_stock_order", ids_json({c, b, a})), "null");
  ASSERT_EQ(client.text("pin_stock", json{{"id", b}, {"pinned", true}}.dump())[0], '{');
  ASSERT_EQ(client.text("create_group", R"({"name":"空组"})")[0], '[');
  ASSERT_EQ(client.text("set_group_order", R"({"names":["空组","重仓"]})"), R"(["空组","重仓","自选"])");
  const std::string exported = client.text("export_data");
  const std::string document = json::parse(exported).get<std::string>();
  EXPECT_NE(document.find("\n  \"groups\": [\n    \"空组\",\n    \"重仓\"\n  ]\n}"), std::string::npos)
      << document;
  const std::string listed = places(client);
  EXPECT_EQ(listed, "a:3 c:1 b:2*");

  ASSERT_EQ(client.text("wipe_all_data"), "null");
  set_up_unlocked(client, "new");
  ASSERT_EQ(client.text("import_data", json{{"document", document}, {"mode", "replace"}}.dump())[0], '{');
  EXPECT_EQ(places(client), listed);
  EXPECT_EQ(client.text("get_groups"), R"(["空组","重仓","自选"])");
  EXPECT_EQ(client.text("export_data"), exported);

  // A merge adds the groups not yet stored after the stored ones.
  ASSERT_EQ(client.text("set_group_order", R"({"names":["自选"]})"), R"(["自选","空组","重仓"])");
  ASSERT_EQ(client.text("delete_group", R"({"name":"空组","delete_entries":true})"),
            R"({"moved":0,"deleted":0})");
  ASSERT_EQ(client.text("import_data", json{{"document", document}, {"mode", "merge"}}.dump())[0], '{');
  EXPECT_EQ(client.text("get_groups"), R"(["自选","重仓","空组"])");

  // An export from before places and groups: its entries go after the stored ones, in
  // file order, unpinned; the stored groups stay as they are.
  json older = json::parse(document);
  older.erase("groups");
  for (json& entry : older["stocks"]) {
    entry.erase("position");
    entry.erase("pinned");
    entry["id"] = entry["id"].get<std::string>().replace(0, 8, "00000000");
  }
  ASSERT_EQ(client.text("import_data", json{{"document", older.dump(2)}, {"mode", "merge"}}.dump())[0], '{');
  EXPECT_EQ(places(client), "a:3 a:4 c:1 c:5 b:2* b:6");
  EXPECT_EQ(client.text("get_groups"), R"(["自选","重仓","空组"])");
  // Replaced by it: the places start again from the top, and the groups stay.
  ASSERT_EQ(client.text("import_data", json{{"document", older.dump(2)}, {"mode", "replace"}}.dump())[0],
            '{');
  EXPECT_EQ(places(client), "a:1 c:2 b:3");
  EXPECT_EQ(client.text("get_groups"), R"(["自选","重仓","空组"])");
}

}  // namespace
}  // namespace moravik
