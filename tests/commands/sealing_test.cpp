// What the master password protects: the rows of the file are sealed, an older file is
// sealed by its first unlock with every answer unchanged, a changed blob is refused and
// nothing dropped, and a new password opens the same data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
using testing::SqlConnection;
using testing::TempDir;

// The version-2 file made by the build before sealing: password "fixture-pass-1", three
// entries (one named "贵州茅台MARKERNAME1" in group "MARKERGROUP1" with the note
// "MARKERNOTE1") and two alerts, on sh600519 and sz000651.
constexpr const char* kFixture = MORAVIK_TEST_DATA "/watchlist_v2_plain.db";
constexpr const char* kFixturePassword = R"({"password":"fixture-pass-1"})";

// Texts that only the user typed: none may lie in any file of the data folder.
const std::vector<std::string> kMarkers = {"MARKERNAME1", "MARKERGROUP1", "MARKERNOTE1",
                                           "贵州茅台",    "sh600519",     "sz000651",
                                           "price_above", "change_below", "MARKEREMPTY1"};

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every marker found in the database, its log or its shared memory, with the file.
std::vector<std::string> markers_in(const TempDir& dir) {
  std::vector<std::string> found;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string bytes = file_bytes(dir.file(std::string("moravik.db") + suffix));
    for (const std::string& marker : kMarkers) {
      if (bytes.find(marker) != std::string::npos) found.push_back(marker + " in moravik.db" + suffix);
    }
  }
  return found;
}

// Each row of a table as text, for telling that nothing changed.
std::string table_dump(const TempDir& dir, const std::string& table) {
  return SqlConnection(dir.file("moravik.db"))
      .text("SELECT group_concat(id || ':' || hex(record), ',') FROM (SELECT * FROM " + table +
            " ORDER BY id)");
}

// A version-2 file's lists as today's build answers them, read straight from its rows:
// every entry in the place it had before the user could move one.
json plain_stocks(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at FROM stocks "
      "ORDER BY group_name, code",
      -1, &stmt, nullptr);
  json out = json::array();
  const auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out.push_back({{"id", text(0)},
                   {"code", text(1)},
                   {"name", text(2)},
                   {"group_name", text(3)},
                   {"cost_price", sqlite3_column_double(stmt, 4)},
                   {"quantity", sqlite3_column_int(stmt, 5)},
                   {"notes", text(6)},
                   {"created_at", text(7)},
                   {"updated_at", text(8)},
                   {"position", 0},
                   {"pinned", false}});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

void copy_fixture(const TempDir& dir) {
  std::filesystem::copy_file(kFixture, dir.file("moravik.db"));
}

TEST(Sealing, TheFirstUnlockOfAnOlderFileSealsEveryRowAndKeepsEveryAnswer) {
  TempDir dir;
  copy_fixture(dir);
  const json before = plain_stocks(dir.file("moravik.db"));
  ASSERT_EQ(before.size(), 3u);
  {
    DispatchClient client(dir);
    // Opened, not yet unlocked: still plain and still version 2.
    EXPECT_EQ(SqlConnection(dir.file("moravik.db")).text("PRAGMA user_version"), "2");
    EXPECT_EQ(client.text("unlock", R"({"password":"wrong"})"), "ERR:主密码错误");
    EXPECT_EQ(SqlConnection(dir.file("moravik.db")).text("PRAGMA user_version"), "2");
    ASSERT_EQ(client.text("unlock", kFixturePassword), "null");
    EXPECT_EQ(json::parse(client.text("get_stocks")), before);
    const json alerts = json::parse(client.text("get_alerts"));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]["code"], "sh600519");
    EXPECT_EQ(alerts[0]["kind"], "price_above");
    EXPECT_EQ(alerts[1]["code"], "sz000651");
    EXPECT_EQ(alerts[1]["threshold"], -5.0);
    const json dashboard = json::parse(client.text("get_dashboard"));
    EXPECT_EQ(dashboard["total_stocks"], 3);
    EXPECT_EQ(dashboard["total_groups"], 2);
    EXPECT_EQ(dashboard["group_stats"][0]["group_name"], "MARKERGROUP1");

    SqlConnection raw(dir.file("moravik.db"));
    EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(latest_schema_version()));
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('stocks', 'alerts')"), "0");
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(markers_in(dir), std::vector<std::string>{}) << "after the upgrade, running";

    // A second unlock finds nothing left to do.
    const std::string sealed = table_dump(dir, "sealed_stocks");
    ASSERT_EQ(client.text("lock"), "null");
    ASSERT_EQ(client.text("unlock", kFixturePassword), "null");
    EXPECT_EQ(table_dump(dir, "sealed_stocks"), sealed);
  }
  EXPECT_EQ(markers_in(dir), std::vector<std::string>{}) << "after the upgrade, stopped";
}

TEST(Sealing, NothingTypedLiesInTheDataFolder) {
  TempDir dir;
  {
    DispatchClient client(dir);
    testing::set_up_unlocked(client);
    testing::add_stock(client,
                       R"({"code":"sh600519","name":"贵州茅台MARKERNAME1","group_name":"MARKERGROUP1",)"
                       R"("notes":"MARKERNOTE1","cost_price":1.5,"quantity":3})");
    ASSERT_EQ(client.text("create_alert", R"({"code":"sh600519","kind":"price_above","threshold":9})")[0],
              '{');
    ASSERT_EQ(client.text("rename_group", R"({"from":"MARKERGROUP1","to":"MARKERGROUP1 again"})"), "null");
    // A group made empty, and one stored by ordering the groups: their names are sealed too.
    ASSERT_EQ(client.text("create_group", R"({"name":"MARKEREMPTY1"})"),
              R"(["MARKEREMPTY1","MARKERGROUP1 again"])");
    ASSERT_EQ(client.text("set_group_order", R"({"names":["MARKERGROUP1 again","MARKEREMPTY1"]})"),
              R"(["MARKERGROUP1 again","MARKEREMPTY1"])");
    EXPECT_EQ(markers_in(dir), std::vector<std::string>{}) << "while running";
    EXPECT_EQ(json::parse(client.text("get_stocks"))[0]["group_name"], "MARKERGROUP1 again");
  }
  EXPECT_EQ(markers_in(dir), std::vector<std::string>{}) << "after stopping";
}

// A blob moved, changed or cut: the reading command fails with the count of such rows,
// writes that need them fail too, and no row is dropped or changed.
TEST(Sealing, AChangedRowIsRefusedAndNothingIsDropped) {
  struct Case {
    const char* what;
    const char* sql;  // the change, given the ids a (an entry) and b (another entry)
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"blob moved to another entry",
       "UPDATE sealed_stocks SET record = (SELECT record FROM sealed_stocks WHERE id = 'b') WHERE id = 'a'",
       "get_stocks", "{}"},
      {"row given another id", "UPDATE sealed_stocks SET id = 'moved' WHERE id = 'a'", "get_dashboard", "{}"},
      {"entry's blob put in an alert",
       "UPDATE sealed_alerts SET record = (SELECT record FROM sealed_stocks WHERE id = 'a')", "get_alerts",
       "{}"},
      {"one byte flipped",
       "UPDATE sealed_stocks SET record = substr(record, 1, 20) || X'00' || substr(record, 22) WHERE id = "
       "'a'",
       "export_data", "{}"},
      {"blob cut short",
       "UPDATE sealed_stocks SET record = substr(record, 1, length(record) - 1) WHERE id = 'a'", "export_csv",
       "{}"},
      {"key id changed", "UPDATE sealed_stocks SET record = X'02' || substr(record, 2) WHERE id = 'a'",
       "rename_group", R"({"from":"g","to":"h"})"},
      {"group's blob moved to another group",
       "UPDATE sealed_groups SET record = (SELECT record FROM sealed_groups WHERE id = 2) WHERE id = 1",
       "get_groups", "{}"},
      {"group's blob cut short", "UPDATE sealed_groups SET record = substr(record, 2) WHERE id = 2",
       "create_group", R"({"name":"new"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    DispatchClient client(dir);
    testing::set_up_unlocked(client);
    testing::add_stock(client, R"({"code":"sh600519","name":"a","group_name":"g"})");
    testing::add_stock(client, R"({"code":"sz000001","name":"b","group_name":"g"})");
    ASSERT_EQ(client.text("create_alert", R"({"code":"sh600519","kind":"price_above","threshold":9})")[0],
              '{');
    ASSERT_EQ(client.text("create_group", R"({"name":"empty one"})")[0], '[');
    ASSERT_EQ(client.text("create_group", R"({"name":"empty two"})")[0], '[');
    const json listed = json::parse(client.text("get_stocks"));
    // Give the rows short ids the cases can name (sealed again under them).
    SqlConnection raw(dir.file("moravik.db"));
    std::string sql = c.sql;
    for (const auto& [name, index] : {std::pair{"'a'", 0}, std::pair{"'b'", 1}}) {
      const std::string id = "'" + listed[index]["id"].get<std::string>() + "'";
      for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + id.size())) {
        sql.replace(at, 3, id);
      }
    }
    raw.exec(sql);
    const std::string stocks_before = table_dump(dir, "sealed_stocks");
    const std::string alerts_before = table_dump(dir, "sealed_alerts");
    const std::string groups_before = table_dump(dir, "sealed_groups");
    EXPECT_EQ(client.text(c.command, c.args), "ERR:加密错误: 1 条记录无法解密");
    EXPECT_EQ(table_dump(dir, "sealed_stocks"), stocks_before);
    EXPECT_EQ(table_dump(dir, "sealed_alerts"), alerts_before);
    EXPECT_EQ(table_dump(dir, "sealed_groups"), groups_before);
  }
}

TEST(Sealing, ChangingThePasswordKeepsTheDataAndRewritesNoRow) {
  TempDir dir;
  DispatchClient client(dir);
  EXPECT_EQ(client.text("change_master_password", R"({"old_password":"pw","new_password":"new"})"),
            "ERR:应用已锁定");
  testing::set_up_unlocked(client, "old pw");
  testing::add_stock(client, R"({"code":"sh600519","name":"贵州茅台"})");
  ASSERT_EQ(client.text("create_alert", R"({"code":"sh600519","kind":"price_above","threshold":9})")[0], '{');
  const std::string stocks = client.text("get_stocks");
  const std::string rows = table_dump(dir, "sealed_stocks") + table_dump(dir, "sealed_alerts");
  SqlConnection raw(dir.file("moravik.db"));
  const std::string key_row = raw.text("SELECT salt || verifier || encrypted_data_key FROM master_key");

  EXPECT_EQ(client.text("change_master_password", R"({"old_password":"not it","new_password":"new pw"})"),
            "ERR:主密码错误");
  EXPECT_EQ(raw.text("SELECT salt || verifier || encrypted_data_key FROM master_key"), key_row);
  EXPECT_TRUE(client.text("change_master_password", R"({"old_password":"old pw"})")
                  .starts_with("ERR:invalid args `new_password`"));

  ASSERT_EQ(client.text("change_master_password", R"({"old_password":"old pw","new_password":"new pw"})"),
            "null");
  EXPECT_EQ(client.text("is_unlocked"), "true");
  EXPECT_NE(raw.text("SELECT salt FROM master_key"), key_row.substr(0, 24));
  EXPECT_EQ(table_dump(dir, "sealed_stocks") + table_dump(dir, "sealed_alerts"), rows);

  client.restart();
  EXPECT_EQ(client.text("unlock", R"({"password":"old pw"})"), "ERR:主密码错误");
  ASSERT_EQ(client.text("unlock", R"({"password":"new pw"})"), "null");
  EXPECT_EQ(client.text("get_stocks"), stocks);
  EXPECT_EQ(json::parse(client.text("get_alerts")).size(), 1u);
}

}  // namespace
}  // namespace moravik
