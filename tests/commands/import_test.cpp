// Import and CSV export through the dispatcher: a backup that comes back byte for byte,
// merge and replace, and documents at fault refused with nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "models/import_document.h"
#include "support/dispatch_client.h"

namespace moravik {
namespace {

using testing::add_stock;
using testing::DispatchClient;
using testing::exec_sql;
using testing::set_up_unlocked;
using testing::TempDir;

// The arguments of import_data for a document given as its text.
std::string import_args(const std::string& document, const char* mode, bool dry_run = false) {
  // dump() quotes and escapes the document, so a JSON document travels as a string inside the JSON
  // arguments. dry_run is left out when false, which makes the real imports also test its default.
  nlohmann::json args = {{"document", document}, {"mode", mode}};
  if (dry_run) args["dry_run"] = true;
  return args.dump();
}

// The entries an import answer says were imported and skipped, without its other findings.
std::string counts_of(const std::string& answer) {
  // An error is passed through unchanged, so a failed comparison shows the command's message
  // instead of an exception from the parser.
  if (answer.starts_with("ERR:")) return answer;
  const auto counts = nlohmann::json::parse(answer);
  // nlohmann::json keeps object keys sorted, so the text always has imported before skipped and
  // can be compared with a literal.
  return nlohmann::json{{"imported", counts["imported"]}, {"skipped", counts["skipped"]}}.dump();
}

// The text a command answered as a JSON string.
std::string text_of(const std::string& answer) {
  // Undoes the outer JSON string around an export. An ERR: answer is not JSON, so parse throws and
  // the test fails at this point.
  return nlohmann::json::parse(answer).get<std::string>();
}

// The entries are picked to strain both formats: quotes, a comma, line breaks, a tab and a control
// character in text, a negative quantity and the largest 32-bit one, and prices such as 0.1 and
// 1e-7 that must come back as the same number. The last one repeats the first one's code in
// another group.
void fill_watchlist(DispatchClient& client, bool with_empty_group = true) {
  add_stock(client, R"({"code":"sh600519","name":"贵州茅台","cost_price":1500.5,"quantity":100})");
  add_stock(
      client,
      R"({"code":"sz000001","name":"平安\"银行\"","group_name":"重仓","cost_price":0.1,"quantity":-3,"notes":"第一行\r\n第二行, 带逗号\t"})");
  add_stock(client,
            R"({"code":"sh600000","name":"浦发","group_name":"观察","cost_price":12,"notes":"\u0001"})");
  // A CSV cell left empty means the default group, so this one comes back from JSON only.
  if (with_empty_group) {
    add_stock(
        client,
        R"({"code":"sh600519","name":"茅台又一笔","group_name":"","cost_price":1e-7,"quantity":2147483647})");
  }
}

// Compares the raw answers, so ids, timestamps, order and number forms must all survive a wipe.
// The second set-up uses a different password, which shows that the document does not depend on
// the vault it was exported from.
TEST(Import, ExportWipeSetUpImportGivesTheSameBytes) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  fill_watchlist(client);
  const std::string exported = client.text("export_data");

  ASSERT_EQ(client.text("wipe_all_data"), "null");
  set_up_unlocked(client, "new");
  EXPECT_EQ(counts_of(client.text("import_data", import_args(text_of(exported), "replace"))),
            R"({"imported":4,"skipped":0})");
  EXPECT_EQ(client.text("export_data"), exported);
}

TEST(Import, CsvComesBackAsTheSameRows) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  // Leaves out the entry with the empty group, which would return as 自选 and make the second CSV
  // differ from the first.
  fill_watchlist(client, false);
  const std::string csv = client.text("export_csv");
  const std::string exported = client.text("export_data");
  // New ids and timestamps; the same rows in the same order.
  ASSERT_EQ(counts_of(client.text("import_data", import_args(text_of(csv), "replace"))),
            R"({"imported":3,"skipped":0})");
  EXPECT_EQ(client.text("export_csv"), csv);
  // The CSV carries neither ids nor timestamps, so the replaced rows receive new ones. The JSON
  // export, which includes them, must therefore differ although the CSV is identical.
  EXPECT_NE(client.text("export_data"), exported);
}

TEST(Import, MergeAddsWhatIsMissingAndReplaceTakesThePlaceOfAll) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  ASSERT_EQ(client.text("save_settings", R"({"settings":{"auto_lock_minutes":9,"refresh_interval":99}})"),
            "null");
  fill_watchlist(client);
  auto stored = nlohmann::json::parse(text_of(client.text("export_data")))["stocks"];

  // One entry already stored (changed in the document, so a merge must keep the stored
  // form) and one new.
  nlohmann::json known = stored[0];
  // Keeps the id of a stored entry and changes only its name, so the name later tells whether the
  // stored form or the document's won.
  known["name"] = "改过的名字";
  nlohmann::json fresh = stored[1];
  // A copy of the second entry under an unused id and another code, which a merge has to take as
  // new.
  fresh["id"] = "00000000-0000-4000-8000-000000000001";
  fresh["code"] = "sz300750";
  // Inside braces, nlohmann::json makes an array of known and fresh because they are objects and
  // not name-value pairs; the outer pair becomes the object with its stocks key.
  const std::string document = nlohmann::json{{"stocks", {known, fresh}}}.dump(2);

  const std::string before = client.text("export_data");
  // The dry runs must count exactly what the real runs below report: a merge adds one and skips
  // one, a replace takes both. They come first, while the list still has its four entries.
  EXPECT_EQ(counts_of(client.text("import_data", import_args(document, "merge", true))),
            R"({"imported":1,"skipped":1})");
  EXPECT_EQ(counts_of(client.text("import_data", import_args(document, "replace", true))),
            R"({"imported":2,"skipped":0})");
  EXPECT_EQ(client.text("export_data"), before) << "a dry run writes nothing";

  EXPECT_EQ(counts_of(client.text("import_data", import_args(document, "merge"))),
            R"({"imported":1,"skipped":1})");
  auto merged = nlohmann::json::parse(text_of(client.text("export_data")))["stocks"];
  // Four stored entries and the one new one. The loop below then shows that the skipped entry did
  // not overwrite the stored name.
  ASSERT_EQ(merged.size(), 5U);
  for (const auto& entry : merged) EXPECT_NE(entry["name"], "改过的名字");

  EXPECT_EQ(counts_of(client.text("import_data", import_args(document, "replace"))),
            R"({"imported":2,"skipped":0})");
  auto replaced = nlohmann::json::parse(text_of(client.text("export_data")))["stocks"];
  ASSERT_EQ(replaced.size(), 2U);
  // Either order is accepted, since the position of the two in the list is not the point. Each
  // comparison covers the whole object, so the document's ids and timestamps must have been kept.
  EXPECT_TRUE(replaced[0] == known || replaced[1] == known);
  EXPECT_TRUE(replaced[0] == fresh || replaced[1] == fresh);

  // Settings and the vault are untouched.
  EXPECT_EQ(client.text("get_settings"),
            R"({"auto_lock_minutes":9,"refresh_interval":99,"rise_color":"red","watchlist_columns":""})");
  client.restart();
  // A replace removes entries but not the key row: the first password still opens the vault after
  // a restart.
  EXPECT_EQ(client.text("unlock", R"({"password":"pw"})"), "null");
}

// CSV rows have no id, so a merge goes by code and group together. The third row leaves the group
// empty, which means 自选, and is new there; one stored entry plus two added gives three.
TEST(Import, CsvMergeSkipsACodeAlreadyInTheSameGroup) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  add_stock(client, R"({"code":"sh600519","name":"贵州茅台","group_name":"重仓"})");
  const std::string csv =
      "代码,名称,分组,成本价,数量,备注\r\n"
      "sh600519,茅台,重仓,1,1,\r\n"  // same code, same group: skipped
      "sh600519,茅台,自选,1,1,\r\n"  // same code, other group: added
      "sz000001,平安银行,,2,2,备注\r\n";
  EXPECT_EQ(counts_of(client.text("import_data", import_args(csv, "merge"))),
            R"({"imported":2,"skipped":1})");
  auto stocks = nlohmann::json::parse(client.text("get_stocks"));
  // Ordered by group, then code: 自选 sorts before 重仓.
  ASSERT_EQ(stocks.size(), 3U);
  // The skipped row had another name, price and quantity, and none of them may replace the stored
  // values.
  EXPECT_EQ(stocks[2]["name"], "贵州茅台") << "the stored entry stays as it was";
  EXPECT_EQ(stocks[1]["code"], "sz000001");
  EXPECT_EQ(stocks[1]["group_name"], "自选");
  EXPECT_EQ(stocks[1]["notes"], "备注");
  EXPECT_TRUE(is_uuid_text(stocks[1]["id"].get<std::string>()));
  // A row that brings no times is stamped once, so both fields hold the same moment.
  EXPECT_EQ(stocks[1]["created_at"], stocks[1]["updated_at"]);
}

TEST(Import, DocumentsAtFaultAreRefusedWithNothingWritten) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  fill_watchlist(client);
  const std::string before = client.text("export_data");

  // A complete, valid entry without position and pinned, which are optional. It comes first in
  // most documents below, so that the message must point to the second record and not simply to
  // the first.
  const std::string good =
      R"({"id":"6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f","code":"sh601318","name":"中国平安","group_name":"自选",)"
      R"("cost_price":50.5,"quantity":10,"notes":"","created_at":"2026-01-02T03:04:05+00:00",)"
      R"("updated_at":"2026-01-02T03:04:05.123+00:00"})";
  // The second entry is the good one with one field replaced.
  auto second = [&good](const std::string& key, const std::string& value) {
    nlohmann::json entry = nlohmann::json::parse(good);
    entry[key] = nlohmann::json::parse(value);
    entry["id"] = key == "id" ? entry["id"] : nlohmann::json("6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e60");
    return R"({"stocks":[)" + good + "," + entry.dump() + "]}";
  };
  struct Case {
    std::string document;
    const char* expected;
  };
  // Records, groups and lines are counted from 1. Several values sit just past a limit: 2147483648
  // is one above the largest 32-bit integer, 1.0 is refused as an integer though it has no
  // fraction, and February 30 has the right form but is no date. Keys that occur twice are
  // refused, not resolved in favour of one of them. The case with the extra key cuts off the
  // closing brace of the good entry to append to it.
  const Case cases[] = {
      {"not json", "导入失败: 文件既不是 CSV 也不是有效的 JSON: "},
      {"", "导入失败: 文件既不是 CSV 也不是有效的 JSON: "},
      {"[]", R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式)"},
      {R"({"watchlist":[]})", R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式: 缺少 stocks)"},
      {R"({"stocks":{}})", R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式: stocks 应为数组)"},
      {R"({"stocks":[],"stocks":[]})",
       R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式: stocks 出现了两次)"},
      {R"({"stocks":[)" + good + R"(,"x"]})", "导入失败: 第 2 条记录无效: 应为对象或数组，实为文本 \"x\""},
      {second("id", "7"), "导入失败: 第 2 条记录的 id 无效: 应为文本，实为整数 7"},
      {second("code", "null"), "导入失败: 第 2 条记录的 code 无效: 应为文本，实为空值 null"},
      {second("name", "[]"), "导入失败: 第 2 条记录的 name 无效: 应为文本，实为数组"},
      {second("group_name", "{}"), "导入失败: 第 2 条记录的 group_name 无效: 应为文本，实为对象"},
      {second("cost_price", "\"NaN\""),
       "导入失败: 第 2 条记录的 cost_price 无效: 应为数字，实为文本 \"NaN\""},
      {second("cost_price", "null"), "导入失败: 第 2 条记录的 cost_price 无效: 应为数字，实为空值 null"},
      {second("quantity", "2147483648"),
       "导入失败: 第 2 条记录的 quantity 无效: 整数 2147483648 超出 32 位整数范围"},
      {second("quantity", "1.0"), "导入失败: 第 2 条记录的 quantity 无效: 应为整数，实为小数 1.0"},
      {second("notes", "true"), "导入失败: 第 2 条记录的 notes 无效: 应为文本，实为布尔值 true"},
      {second("created_at", "1"), "导入失败: 第 2 条记录的 created_at 无效: 应为文本，实为整数 1"},
      {second("updated_at", "\"2026-02-30T00:00:00+00:00\""),
       "导入失败: 第 2 条记录的 updated_at 无效: 应为 RFC 3339 时间"},
      {second("created_at", "\"2026-01-02 03:04:05\""),
       "导入失败: 第 2 条记录的 created_at 无效: 应为 RFC 3339 时间"},
      {second("id", "\"not-a-uuid\""), "导入失败: 第 2 条记录的 id 无效: 应为小写的 36 位 UUID 文本"},
      {second("id", "\"6F1C2B8E-1D3A-4C5B-9E7F-0A1B2C3D4E5F\""),
       "导入失败: 第 2 条记录的 id 无效: 应为小写的 36 位 UUID 文本"},
      {second("id", "\"6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f\""),
       "导入失败: 第 2 条记录的 id 无效: 与第 1 条记录重复"},
      {second("code", "\"\""), "导入失败: 第 2 条记录的 code 无效: 不能为空"},
      {second("position", "-1"), "导入失败: 第 2 条记录的 position 无效: 应为 0 到 9007199254740991 的整数"},
      {second("position", "1.5"), "导入失败: 第 2 条记录的 position 无效: 应为整数，实为小数 1.5"},
      {second("pinned", "1"), "导入失败: 第 2 条记录的 pinned 无效: 应为布尔值，实为整数 1"},
      {R"({"stocks":[],"groups":{}})", R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式: groups 应为数组)"},
      {R"({"groups":[],"stocks":[],"groups":[]})",
       R"(导入失败: 文件应为导出的 {"stocks": [...]} 形式: groups 出现了两次)"},
      {R"({"stocks":[],"groups":["a",5]})", "导入失败: 第 2 个分组无效: 应为文本，实为整数 5"},
      {R"({"stocks":[],"groups":[{"name":"a"}]})", "导入失败: 第 1 个分组无效: 应为文本，实为对象"},
      {R"({"stocks":[],"groups":["a","b","a"]})", "导入失败: 第 3 个分组无效: 与第 1 个分组重复"},
      {R"({"stocks":[],"groups":[""]})", "导入失败: 第 1 个分组无效: 不能为空"},
      {second("name", "\"\""), "导入失败: 第 2 条记录的 name 无效: 不能为空"},
      {R"({"stocks":[{"code":"c"}]})", "导入失败: 第 1 条记录的 id 无效: 缺少字段 id"},
      // After an entry with a key more, one with keys missing: nothing of the first is seen.
      {R"({"stocks":[)" + good.substr(0, good.size() - 1) +
           R"(,"extra":[1,{"a":2}]},{"code":"c","name":"n"}]})",
       "导入失败: 第 2 条记录的 id 无效: 缺少字段 id"},
      {R"({"stocks":[{"code":"c","code":"d"}]})", "导入失败: 第 1 条记录的 code 无效: 字段 code 出现了两次"},
      {"代码,名称,分组,成本价,数量,备注\r\nsh600519,茅台,自选,1,1.5,\r\n",
       "导入失败: 第 2 行的数量无效: \"1.5\" 不是整数"},
  };
  for (const Case& c : cases) {
    // The mode decides what happens to stored entries, not what counts as a valid document, so
    // both must give the same message.
    for (const char* mode : {"replace", "merge"}) {
      const std::string answer = client.text("import_data", import_args(c.document, mode));
      // Compares the start only, because some messages go on with a position or other detail.
      EXPECT_TRUE(answer.starts_with(std::string("ERR:") + c.expected)) << c.document << "\n -> " << answer;
    }
  }
  // Checked once after all cases: a good first record written by any of them, or a list emptied by
  // a replace, would still show here.
  EXPECT_EQ(client.text("export_data"), before);
}

TEST(Import, AnyWhitespaceKeyOrderAndUnknownKeysAreRead) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  // Starts with a UTF-8 byte order mark and a line break, puts an unknown nested value before
  // stocks, reverses the usual key order and adds an unknown key inside the entry. None of this
  // may stop the import or reach the stored entry.
  const std::string document =
      "\xEF\xBB\xBF\r\n{\"version\": {\"of\": [1, {\"deep\": null}]},\t\"stocks\":[{\"updated_at\":"
      "\"2026-01-02T03:04:05Z\",\"quantity\":7,\"notes\":\"\",\"name\":\"n\",\"id\":"
      "\"6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f\",\"group_name\":\"g\",\"created_at\":"
      "\"2026-01-02T03:04:05-08:00\",\"cost_price\":1,\"code\":\"600519\",\"note\":true}], \"exported_by\": "
      "\"x\"}";
  EXPECT_EQ(counts_of(client.text("import_data", import_args(document, "merge"))),
            R"({"imported":1,"skipped":0})");
  // Timestamps come back as written, with Z and -08:00 unchanged, whereas the bare code 600519
  // gains its sh prefix. The missing position is filled in as 1 and the missing pinned as false.
  EXPECT_EQ(
      client.text("get_stocks"),
      R"([{"id":"6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f","code":"sh600519","name":"n","group_name":"g","cost_price":1.0,)"
      R"("quantity":7,"notes":"","created_at":"2026-01-02T03:04:05-08:00","updated_at":"2026-01-02T03:04:05Z",)"
      R"("position":1,"pinned":false}])");
}

TEST(Import, AFailingInsertRollsTheWholeImportBack) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  fill_watchlist(client);
  const std::string before = client.text("export_data");
  // In a replace the old rows are already deleted and the first new one is in when the trigger
  // refuses the second, so the rollback has to restore the deleted rows as well. In a merge four
  // rows are stored, so the very first insert is refused.
  exec_sql(
      dir.file("moravik.db"),
      // The second row of a replace (the codes are sealed: the refusal goes by count).
      "CREATE TRIGGER refuse BEFORE INSERT ON sealed_stocks WHEN (SELECT COUNT(*) FROM sealed_stocks) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  const std::string csv = "代码,名称,分组,成本价,数量,备注\r\nsz000001,a,,,,\r\nsz000002,b,,,,\r\n";
  for (const char* mode : {"replace", "merge"}) {
    EXPECT_EQ(client.text("import_data", import_args(csv, mode)), "ERR:数据库错误: insert refused");
    // Byte equality with the earlier export shows that ids and timestamps are the old ones, not
    // those of rows written again. The second mode also depends on it, since it starts from what
    // the first left behind.
    EXPECT_EQ(client.text("export_data"), before) << mode;
  }
}

TEST(Import, ArgumentsFirstThenTheGuard) {
  TempDir dir;
  DispatchClient client(dir);
  EXPECT_EQ(client.text("import_data", R"({"mode":"merge"})"),
            "ERR:invalid args `document` for command `import_data`: command import_data missing required key "
            "document");
  EXPECT_EQ(client.text("import_data", R"({"document":"","mode":"add"})"),
            "ERR:invalid args `mode` for command `import_data`: unknown variant `add`, expected `merge` or "
            "`replace`");
  EXPECT_EQ(
      client.text("import_data", R"({"document":"","mode":"merge","dry_run":1})"),
      "ERR:invalid args `dry_run` for command `import_data`: invalid type: integer `1`, expected a boolean");
  // "x" is no valid document, but the lock is what is reported: the guard stands between checking
  // the arguments' types and reading the document's content.
  EXPECT_EQ(client.text("import_data", R"({"document":"x","mode":"replace"})"), "ERR:应用已锁定");
  EXPECT_EQ(client.text("export_csv"), "ERR:应用已锁定");
}

TEST(Import, TimestampsAndIds) {
  // The accepted forms include February 29 of a leap year, a leap second written as :60, a long
  // fraction, lower-case t and z, and a negative offset.
  for (const char* good : {"2026-12-15T06:48:21+00:00", "2024-02-29T23:59:60.123456789Z",
                           "2026-01-01t00:00:00z", "1999-12-31T23:59:59-05:30"}) {
    EXPECT_TRUE(is_rfc3339_timestamp(good)) << good;
  }
  // Each text misses by one detail: no time, no offset, February 29 outside a leap year, month 13,
  // hour 24, a point without digits, an offset without its colon, a trailing space, and a
  // full-width digit that looks like a 2.
  for (const char* bad : {"2026-12-15", "2026-12-15T06:48:21", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-12-15T24:00:00Z", "2026-12-15T06:48:21.Z", "2026-12-15T06:48:21+0000",
                          "2026-12-15T06:48:21+00:00 ", "２026-12-15T06:48:21Z"}) {
    EXPECT_FALSE(is_rfc3339_timestamp(bad)) << bad;
  }
  EXPECT_TRUE(is_uuid_text("6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f"));
  // Still 36 characters long, but the first dash is missing and a digit was added at the end, so
  // checking the length alone would accept it. The next one has a g, which is no hexadecimal
  // digit.
  EXPECT_FALSE(is_uuid_text("6f1c2b8e1d3a-4c5b-9e7f-0a1b2c3d4e5f0"));
  EXPECT_FALSE(is_uuid_text("6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5g"));
}

// The codes of the stored entries, in list order.
std::vector<std::string> stored_codes(DispatchClient& client) {
  std::vector<std::string> codes;
  for (const auto& stock : nlohmann::json::parse(client.text("get_stocks"))) codes.push_back(stock["code"]);
  return codes;
}

// Shows how a market is found: from a suffix such as .SZ or .sh in either case, from a prefix, or
// for a bare code from its leading digits. Here bare 6 codes go to sh, 0 and 3 to sz, and 92 to
// bj.
TEST(Import, CodesAreStoredInTheFormTheQuoteServiceKnows) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  const std::string csv =
      "代码,名称,分组,成本价,数量,备注\r\n"
      "600900,长江电力,,,,\r\n"
      "000651.SZ,格力电器,,,,\r\n"
      "688981,中芯国际,,,,\r\n"
      "300750,宁德时代,,,,\r\n"
      "002594,比亚迪,,,,\r\n"
      "920118,太湖远大,,,,\r\n"
      "600519.SH,贵州茅台,,,,\r\n"
      "000001.sz,平安银行,,,,\r\n"
      "920118.BJ,太湖远大,分组2,,,\r\n"
      "SH601318,中国平安,,,,\r\n"
      "sz000002,万科A,,,,\r\n"  // already canonical: not counted
      "合计,,,,,\r\n";          // no code: skipped and counted
  // Thirteen lines follow from twelve rows and a header: eleven rows have a code, ten of those
  // were not yet in stored form, and the row whose code cell reads 合计 counts as one without a code
  // instead of a malformed one.
  const auto preview = nlohmann::json::parse(client.text("import_data", import_args(csv, "merge", true)));
  EXPECT_EQ(preview["imported"], 11);
  EXPECT_EQ(preview["codes_rewritten"], 10);
  EXPECT_EQ(preview["rows_without_code"], 1);
  EXPECT_EQ(preview["columns"].size(), 6U);
  EXPECT_EQ(preview["columns"][0], (nlohmann::json{{"field", "code"}, {"header", "代码"}}));
  ASSERT_EQ(counts_of(client.text("import_data", import_args(csv, "merge"))),
            R"({"imported":11,"skipped":0})");
  // By group, then code: 分组2 sorts before 自选.
  const std::vector<std::string> expected = {"bj920118", "bj920118", "sh600519", "sh600900",
                                             "sh601318", "sh688981", "sz000001", "sz000002",
                                             "sz000651", "sz002594", "sz300750"};
  EXPECT_EQ(stored_codes(client), expected);

  // An export's codes go the same way, and a JSON document has no columns.
  auto document = nlohmann::json::parse(text_of(client.text("export_data")));
  // Gives the first exported entry a new id and a bare code, so it is the one new entry and the
  // one code rewritten. The others are already stored in canonical form and are skipped.
  document["stocks"][0]["code"] = "600036";
  document["stocks"][0]["id"] = "00000000-0000-4000-8000-000000000001";
  const auto json_preview =
      nlohmann::json::parse(client.text("import_data", import_args(document.dump(), "merge", true)));
  EXPECT_EQ(json_preview["imported"], 1);
  EXPECT_EQ(json_preview["codes_rewritten"], 1);
  EXPECT_EQ(json_preview["columns"], nlohmann::json::array());
}

TEST(Import, CodesThatCannotBePlacedAreRefusedWithTheirLine) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  const std::string header = "代码,名称,分组,成本价,数量,备注\r\n";
  const std::string good = "600900,长江电力,,,,\r\n";
  struct Case {
    std::string document;
    const char* expected;
  };
  // Syntax errors in JSON are placed by line and column, both from 1. In the third line, four
  // spaces, the brace, the key, the colon and a space fill columns 1 to 11, so the x is at 12. The
  // cut-off document has 12 characters and ends at column 13. Text that is neither format is
  // answered with the code headers that a table would need.
  const Case cases[] = {
      {header + good + "1234,坏,,,,\r\n", "导入失败: 第 3 行: 股票代码格式不正确: 1234"},
      {header + good + good + "xx00700,腾讯,,,,\r\n", "导入失败: 第 4 行: 股票代码格式不正确: xx00700"},
      {header + "430047,旧北交所,,,,\r\n", "导入失败: 第 2 行: 股票代码格式不正确: 430047"},
      {header + good + "600519.HK,坏,,,,\r\n", "导入失败: 第 3 行: 股票代码格式不正确: 600519.HK"},
      {"证券代码\t证券名称\r\n600900\t长江电力\r\nsh60090\t坏\r\n",
       "导入失败: 第 3 行: 股票代码格式不正确: sh60090"},
      {R"({"stocks":[{"id":"6f1c2b8e-1d3a-4c5b-9e7f-0a1b2c3d4e5f","code":"1234","name":"n","group_name":"g",)"
       R"("cost_price":1,"quantity":1,"notes":"","created_at":"2026-01-02T03:04:05Z",)"
       R"("updated_at":"2026-01-02T03:04:05Z"}]})",
       "导入失败: 第 1 条记录的 code 无效: 股票代码格式不正确: 1234"},
      {"{\n  \"stocks\": [\n    {\"id\": x}\n  ]\n}",
       "导入失败: 文件既不是 CSV 也不是有效的 JSON: 第 3 行第 12 列: 此处不是有效的 JSON 内容"},
      {"{\"stocks\": [", "导入失败: 文件既不是 CSV 也不是有效的 JSON: 第 1 行第 13 列: 文件在此处意外结束"},
      {"not json",
       "导入失败: 文件既不是 CSV 也不是有效的 JSON: 第 1 行没有代码列（列名应为 代码、证券代码 或 "
       "股票代码）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.text("import_data", import_args(c.document, "merge")), std::string("ERR:") + c.expected)
        << c.document;
  }
  // Several documents had good rows before the bad one; the empty list shows that those rows were
  // not stored either.
  EXPECT_EQ(client.text("get_stocks"), "[]");
}

TEST(Import, ReadsABrokeragePositionListInGbk) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  // Opened in binary mode, so that the bytes reach the import unchanged on platforms that
  // translate line endings.
  std::ifstream in(std::string(MORAVIK_TEST_DATA) + "/positions_brokerage_gbk.csv", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that failed to open yields an empty string without any error, so this is where a
  // missing data file shows.
  ASSERT_FALSE(bytes.empty());

  // Calls import_data directly instead of going through the dispatcher: arguments are JSON, and
  // dump() throws on bytes that are not valid UTF-8.
  auto preview = import_data(client.state(), bytes, ImportMode::Merge, true);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->imported, 3);
  EXPECT_EQ(preview->codes_rewritten, 3);
  EXPECT_EQ(preview->rows_without_code, 1) << "the totals line";
  // Each pair names the field and the header it was recognised by, converted to UTF-8. Quantity
  // comes before cost price here, unlike in the application's own CSV, so columns are found by
  // header and not by position.
  const std::vector<ImportColumn> columns = {
      {"code", "证券代码"}, {"name", "证券名称"}, {"quantity", "股票余额"}, {"cost_price", "参考成本价"}};
  EXPECT_EQ(preview->columns, columns);

  ASSERT_TRUE(import_data(client.state(), bytes, ImportMode::Merge, false));
  const auto stocks = nlohmann::json::parse(client.text("get_stocks"));
  // The three rows share one group, so they are listed by code alone: bj, then sh, then sz.
  ASSERT_EQ(stocks.size(), 3U);
  EXPECT_EQ(stocks[0]["code"], "bj920118");
  EXPECT_EQ(stocks[1]["code"], "sh600900");
  EXPECT_EQ(stocks[1]["name"], "长江电力");
  EXPECT_EQ(stocks[1]["quantity"], 1000);
  EXPECT_EQ(stocks[1]["cost_price"], 22.35);
  EXPECT_EQ(stocks[2]["code"], "sz000651");

  const std::string broken = "\xD6\xA4\xC8\xAF\xB4\xFA\xC2\xEB\xFF\xFF";  // 证券代码, then no GB18030 at all
  // The readable header at the front does not help: the text has to decode as a whole before any
  // column is looked for.
  auto refused = import_data(client.state(), broken, ImportMode::Merge, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "导入失败: 文件不是 UTF-8 或 GB18030 编码的文本");
}

// A cell that a spreadsheet could take for a formula, beginning here with =, @, - or a tab, is
// exported with an apostrophe in front, which the import removes again.
TEST(Import, FormulaLikeTextSurvivesExportAndImport) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  add_stock(
      client,
      R"({"code":"sh600519","name":"=1+1","group_name":"@组","quantity":-5,"notes":"-\"引号\", 逗号"})");
  // The name already begins with an apostrophe and a plus. It is exported with a second
  // apostrophe, so that removing one on import gives back the original and not a shortened name.
  add_stock(client, R"({"code":"sz000001","name":"'+已有引号","notes":"\tx"})");
  const std::string csv = text_of(client.text("export_csv"));
  // The number -5 stays bare, since only text is marked. In the notes the apostrophe goes inside
  // the CSV quotes, before the original minus, and the inner quotes are doubled.
  EXPECT_NE(csv.find("sh600519,'=1+1,'@组,0.0,-5,\"'-\"\"引号\"\", 逗号\"\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("sz000001,''+已有引号,自选,0.0,0,'\tx\r\n"), std::string::npos) << csv;
  ASSERT_EQ(counts_of(client.text("import_data", import_args(csv, "replace"))),
            R"({"imported":2,"skipped":0})");
  EXPECT_EQ(text_of(client.text("export_csv")), csv);
}

TEST(Import, CreateAndUpdateStoreTheCanonicalCode) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  // Spaces around the code are dropped and the lower-case suffix becomes a prefix, so " 600900.sh
  // " is stored as sh600900.
  const auto created = nlohmann::json::parse(
      client.text("create_stock", R"({"req":{"code":" 600900.sh ","name":"长江电力"}})"));
  EXPECT_EQ(created["code"], "sh600900");
  const std::string id = created["id"];
  EXPECT_EQ(client.text("create_stock", R"({"req":{"code":"1234","name":"x"}})"), "ERR:股票代码格式不正确");
  EXPECT_EQ(client.text("create_stock", R"({"req":{"code":"","name":"x"}})"), "ERR:股票代码格式不正确");

  auto update = [&client](const std::string& row_id, const std::string& code) {
    return client.text("update_stock",
                       nlohmann::json{{"req", {{"id", row_id}, {"code", code}, {"name", "n"}}}}.dump());
  };
  EXPECT_EQ(update(id, "000651"), "null");
  EXPECT_EQ(stored_codes(client), std::vector<std::string>{"sz000651"});
  EXPECT_EQ(update(id, "xx00700"), "ERR:股票代码格式不正确");
  // With both an unknown id and a bad code, the missing record is reported: the code has to be
  // compared with the stored one, so the entry is looked up first.
  EXPECT_EQ(update("00000000-0000-4000-8000-000000000009", "xx00700"),
            "ERR:未找到记录: 00000000-0000-4000-8000-000000000009");

  // An entry stored before codes were checked keeps its code while its other fields change.
  UpdateStockRequest legacy{id, "xx00700", "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Writes through the database layer, past the code check that the command makes, to get such an
  // entry stored. The sealer comes from the session's keys, so the vault must be unlocked here.
  ASSERT_TRUE(client.state().database().update_stock((*client.state().keys())->sealer, legacy));
  EXPECT_EQ(update(id, "xx00700"), "null");
  // Only the unchanged code is let through. xx00701 is just as malformed but differs from the
  // stored one, so it goes through the normal check and is refused.
  EXPECT_EQ(update(id, "xx00701"), "ERR:股票代码格式不正确");
  EXPECT_EQ(stored_codes(client), std::vector<std::string>{"xx00700"});
}

// An export of `count` entries as a user's would look: Chinese names, groups and notes,
// prices with cents, real timestamps.
std::string realistic_export(std::int64_t count, std::int64_t first = 0) {
  // Entries depend only on their index, so calls with the same range give the same ids and calls
  // with separate ranges never overlap. That is how the test below makes known and new entries at
  // will.
  nlohmann::json stocks = nlohmann::json::array();
  char id[40];
  for (std::int64_t i = first; i < first + count; ++i) {
    // The index is written in hexadecimal into the first and last part, giving the lower-case
    // 36-character form the import demands; with its terminator it fits the 40 bytes. Index 100000
    // gives 000186a0-0000-4000-8000-0000000186a0.
    std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(i));
    stocks.push_back({{"id", id},
                      {"code", (i % 2 != 0 ? "sh" : "sz") + std::to_string(600000 + i % 4000)},
                      {"name", "贵州茅台" + std::to_string(i % 100)},
                      {"group_name", "长线持有" + std::to_string(i % 12)},
                      {"cost_price", 1680.55 + static_cast<double>(i % 1000)},
                      {"quantity", 100 * (i % 50)},
                      {"notes", "年报后再看，注意仓位，分红再投入"},
                      {"created_at", "2026-01-02T03:04:05.123456+00:00"},
                      {"updated_at", "2026-03-04T05:06:07.654321+00:00"}});
  }
  return nlohmann::json{{"stocks", stocks}}.dump();
}

// One ceiling for every way in: a full watchlist takes no new entry, and an import whose
// result would pass it is refused whole. A backup of a full list fits the import's limit.
TEST(Import, TheWatchlistHasOneCeilingAndAFullBackupRestores) {
  TempDir dir;
  DispatchClient client(dir);
  set_up_unlocked(client);
  // Fills the list to one below the ceiling, so that the next create is the last that fits and the
  // one after it is refused.
  ASSERT_EQ(counts_of(client.text("import_data", import_args(realistic_export(kMaxStocks - 1), "replace"))),
            R"({"imported":99999,"skipped":0})");
  add_stock(client, R"({"code":"sh600519","name":"最后一只"})");
  EXPECT_EQ(client.text("create_stock", R"({"req":{"code":"sh600000","name":"多一只"}})"),
            "ERR:自选股数量已达上限 (100000)");

  const std::string refused = "ERR:导入失败: 导入后自选股将有 100001 只，超过上限 (100000)，未导入任何数据";
  // A merge that adds one is refused, its dry run too; one that adds none is not.
  const std::string one_more = realistic_export(1, kMaxStocks);
  EXPECT_EQ(client.text("import_data", import_args(one_more, "merge", true)), refused);
  EXPECT_EQ(client.text("import_data", import_args(one_more, "merge")), refused);
  // Index 0 is already stored, so this merge adds nothing and passes on a full list: the limit is
  // applied to the result, not to the size of the document.
  const std::string first = realistic_export(1);
  EXPECT_EQ(counts_of(client.text("import_data", import_args(first, "merge"))),
            R"({"imported":0,"skipped":1})");
  // The same ceiling for the CSV way in, here with only the two columns for code and name.
  EXPECT_EQ(
      client.text("import_data", import_args("代码,名称\n" + std::string("sh600000,多一只\n"), "merge")),
      refused);

  // The whole list's backup, restored over it.
  const std::string backup = text_of(client.text("export_data"));
  const std::string args = import_args(backup, "replace");
  // Prints the sizes for whoever runs the test; the check itself is the comparison below.
  std::printf("[ figures  ] export of %lld entries: %.1f MiB, %.1f MiB as import arguments (limit %zu MiB)\n",
              static_cast<long long>(kMaxStocks), static_cast<double>(backup.size()) / (1 << 20),
              static_cast<double>(args.size()) / (1 << 20), kMaxImportMessageBytes >> 20);
  // Measures the arguments and not the bare backup, since escaping the quotes and line breaks
  // makes the message larger than the file. Longer entries or a higher ceiling can push a full
  // backup past the limit, and this is where it would show.
  EXPECT_LT(args.size(), kMaxImportMessageBytes);
  // Replaces a full list by a full list: the old entries must not be added to the new ones when
  // the ceiling is checked.
  EXPECT_EQ(counts_of(client.text("import_data", args)), R"({"imported":100000,"skipped":0})");
  // A replace by one entry too many leaves the list as it was.
  EXPECT_EQ(client.text("import_data", import_args(realistic_export(kMaxStocks + 1), "replace")), refused);
  // Counts directly in the database, which is enough to show that the refused replace did not
  // empty the list first.
  EXPECT_EQ(client.state().database().count_stocks(), kMaxStocks);
}

}  // namespace
}  // namespace moravik
