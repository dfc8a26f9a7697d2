// Price alerts through the dispatcher: when they fire (once per crossing), what they
// refuse, and how they go with the entries of their code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/dispatch_client.h"

namespace moravik {
namespace {

using nlohmann::json;
using testing::add_stock;
using testing::DispatchClient;
using testing::set_up_unlocked;
using testing::SqlConnection;
using testing::TempDir;

// An unlocked client with the given entries (code, name).
void set_up(DispatchClient& client, const std::vector<std::pair<std::string, std::string>>& entries) {
  set_up_unlocked(client, "alerts");
  for (const auto& [code, name] : entries) add_stock(client, json{{"code", code}, {"name", name}}.dump());
}

json create_alert(DispatchClient& client, const std::string& code, const std::string& kind,
                  double threshold) {
  const auto answer =
      client.call("create_alert", json{{"code", code}, {"kind", kind}, {"threshold", threshold}}.dump());
  EXPECT_TRUE(answer.ok) << answer.body;
  return answer.ok ? json::parse(answer.body) : json();
}

// One refresh's quote of one code, as fetch_quotes answers it (extra fields included).
json quote(const std::string& code, double price, double percent) {
  return {{"code", code},  {"name", "贵州茅台"},        {"current_price", price},
          {"change", 0.0}, {"change_percent", percent}, {"open", 0.0},
          {"volume", 0.0}};
}

// The ids of the alerts that fire for these quotes.
std::vector<std::string> check(DispatchClient& client, const std::vector<json>& quotes) {
  const auto answer = client.call("check_alerts", json{{"quotes", json(quotes)}}.dump());
  EXPECT_TRUE(answer.ok) << answer.body;
  std::vector<std::string> ids;
  if (answer.ok)
    for (const auto& fired : json::parse(answer.body)) ids.push_back(fired["id"]);
  return ids;
}

TEST(Alerts, EachKindFiresOncePerCrossing) {
  struct Step {
    double price;
    double percent;
    bool fires;
  };
  struct Case {
    const char* kind;
    double threshold;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // below → above fires once; staying above does not; falling back re-arms, and the
      // next rise fires again; a price of 0 neither fires nor re-arms.
      {"price_above",
       1800,
       {{1790, 0, false},
        {1801.5, 0, true},
        {1805, 0, false},
        {0, 0, false},
        {1806, 0, false},
        {1799.99, 0, false},
        {1800, 0, true},
        {0, 0, false},
        {1790, 0, false},
        {0, 0, false},
        {1802, 0, true}}},
      {"price_below",
       1700,
       {{1710, 0, false},
        {1699, 0, true},
        {1650, 0, false},
        {0, 0, false},
        {1701, 0, false},
        {1700, 0, true}}},
      {"change_above",
       5,
       {{10, 4.99, false},
        {10, 5.2, true},
        {10, 6, false},
        {0, 1, false},
        {0, 7, false},
        {10, 1, false},
        {10, 5, true}}},
      {"change_below",
       -5,
       {{10, -1, false}, {10, -5.5, true}, {10, -7, false}, {0, 0, false}, {10, -4, false}, {10, -6, true}}},
      // Already past the threshold when made: it fires at the first check.
      {"price_above", 10, {{12, 0, true}, {13, 0, false}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DispatchClient client(dir);
    set_up(client, {{"sh600519", "贵州茅台"}, {"sz000001", "平安银行"}});
    const std::string id = create_alert(client, "sh600519", c.kind, c.threshold)["id"];
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      // Another code's quote, far past every threshold, moves nothing.
      const auto fired =
          check(client, {quote("sz000001", 1e6, 50), quote("sh600519", step.price, step.percent)});
      EXPECT_EQ(fired, step.fires ? std::vector<std::string>{id} : std::vector<std::string>{})
          << c.kind << " " << c.threshold << ", step " << i << ": " << step.price << " / " << step.percent;
    }
  }
}

TEST(Alerts, AFiredAlertCarriesItsFiguresAndIsRecorded) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}});
  const json made = create_alert(client, "sh600519", "price_above", 1800);
  EXPECT_EQ(made["enabled"], true);
  EXPECT_EQ(made["armed"], true);
  EXPECT_TRUE(made["last_fired_at"].is_null());
  EXPECT_EQ(json::parse(client.text("get_alerts")), json::array({made}));

  // Only the three fields it needs are read; a null price is no price.
  EXPECT_EQ(client.text("check_alerts", R"({"quotes":[{"code":"sh600519","current_price":null}]})"), "[]");
  const auto answer = client.call("check_alerts", R"({"quotes":[{"code":"sh600519","current_price":1801.5,
      "change_percent":1.25},{"code":"sh600519","current_price":1.0,"change_percent":0}]})");
  ASSERT_TRUE(answer.ok) << answer.body;
  const json fired = json::parse(answer.body);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["id"], made["id"]);
  EXPECT_EQ(fired[0]["kind"], "price_above");
  EXPECT_EQ(fired[0]["threshold"], 1800.0);
  EXPECT_EQ(fired[0]["current_price"], 1801.5);
  EXPECT_EQ(fired[0]["change_percent"], 1.25);

  const json stored = json::parse(client.text("get_alerts"))[0];
  EXPECT_EQ(stored["armed"], false);
  EXPECT_EQ(stored["last_fired_at"], fired[0]["fired_at"]);
  // The state outlives a restart.
  client.restart();
  ASSERT_EQ(client.text("unlock", R"({"password":"alerts"})"), "null");
  EXPECT_EQ(json::parse(client.text("get_alerts"))[0], stored);
  EXPECT_TRUE(check(client, {quote("sh600519", 1802, 0)}).empty());
}

TEST(Alerts, DisabledAlertsNeitherFireNorArmAndAChangeArmsThemAgain) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}});
  const std::string id = create_alert(client, "sh600519", "price_above", 1800)["id"];
  const std::string off = json{{"id", id}, {"threshold", 1800}, {"enabled", false}}.dump();
  const std::string on = json{{"id", id}, {"threshold", 1800}, {"enabled", true}}.dump();
  ASSERT_EQ(client.text("update_alert", off), "null");
  EXPECT_TRUE(check(client, {quote("sh600519", 1850, 0)}).empty());
  EXPECT_EQ(json::parse(client.text("get_alerts"))[0]["enabled"], false);
  ASSERT_EQ(client.text("update_alert", on), "null");
  EXPECT_EQ(check(client, {quote("sh600519", 1850, 0)}), std::vector<std::string>{id});
  // A new threshold arms it again, even while the condition held all along.
  ASSERT_EQ(client.text("update_alert", json{{"id", id}, {"threshold", 1840}, {"enabled", true}}.dump()),
            "null");
  EXPECT_EQ(json::parse(client.text("get_alerts"))[0]["threshold"], 1840.0);
  EXPECT_EQ(check(client, {quote("sh600519", 1850, 0)}), std::vector<std::string>{id});

  ASSERT_EQ(client.text("delete_alert", json{{"id", id}}.dump()), "null");
  EXPECT_EQ(client.text("delete_alert", json{{"id", id}}.dump()), "null");
  EXPECT_EQ(client.text("get_alerts"), "[]");
  EXPECT_EQ(client.text("update_alert", on), "ERR:未找到记录: " + id);
}

TEST(Alerts, BadAlertsAreRefusedAndNothingIsStored) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}});
  const std::string id = create_alert(client, "sh600519", "change_below", -5)["id"];
  struct Case {
    const char* command;
    std::string args;
    const char* expected;
  };
  const Case cases[] = {
      {"create_alert", R"({"code":"sh600519","kind":"price_over","threshold":1})",
       "ERR:无法设置提醒: 未知的提醒类型 price_over"},
      {"create_alert", R"({"code":"sh600000","kind":"price_above","threshold":1})",
       "ERR:无法设置提醒: 自选股中没有代码 sh600000"},
      {"create_alert", R"({"code":"sh600519","kind":"price_above","threshold":0})",
       "ERR:无法设置提醒: 价格阈值必须大于 0"},
      {"create_alert", R"({"code":"sh600519","kind":"price_below","threshold":-3})",
       "ERR:无法设置提醒: 价格阈值必须大于 0"},
      // JSON has no infinity, and a number too large for a double is no number.
      {"create_alert", R"({"code":"sh600519","kind":"change_above","threshold":1e999})",
       "ERR:invalid args for command `create_alert`: number overflow parsing '1e999'"},
      {"create_alert", R"({"code":"sh600519","kind":"price_above","threshold":"1800"})",
       "ERR:invalid args `threshold` for command `create_alert`: invalid type: string \"1800\", expected "
       "f64"},
      {"create_alert", R"({"code":"sh600519","kind":"price_above"})",
       "ERR:invalid args `threshold` for command `create_alert`: command create_alert missing required key "
       "threshold"},
      {"update_alert", json{{"id", id}, {"threshold", 1}, {"enabled", 1}}.dump(),
       "ERR:invalid args `enabled` for command `update_alert`: invalid type: integer `1`, expected a "
       "boolean"},
      {"update_alert", R"({"id":"nope","threshold":1,"enabled":true})", "ERR:未找到记录: nope"},
      {"check_alerts", R"({"quotes":[{"current_price":1}]})",
       "ERR:invalid args `quotes` for command `check_alerts`: missing field `code`"},
      {"check_alerts", R"({"quotes":[["sh600519",1,1]]})",
       "ERR:invalid args `quotes` for command `check_alerts`: invalid type: sequence, expected struct "
       "StockQuote"},
      {"check_alerts", R"({"quotes":[{"code":"sh600519","current_price":"1"}]})",
       "ERR:invalid args `quotes` for command `check_alerts`: invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.text(c.command, c.args), c.expected) << c.args;
  // Below the reading of JSON, the commands refuse what is not finite all the same.
  for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(create_alert(client.state(), "sh600519", "change_above", bad).error(),
              AppError::alert_refused("阈值必须是有限的数字"));
    EXPECT_EQ(update_alert(client.state(), id, -bad, true).error(),
              AppError::alert_refused("阈值必须是有限的数字"));
  }
  const json alerts = json::parse(client.text("get_alerts"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["threshold"], -5.0);
}

TEST(Alerts, AlertsGoWithTheLastEntryOfTheirCode) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}, {"sh600519", "茅台(长线)"}, {"sz000001", "平安银行"}});
  create_alert(client, "sh600519", "price_above", 1800);
  create_alert(client, "sh600519", "change_below", -3);
  create_alert(client, "sz000001", "price_below", 9);
  const json stocks = json::parse(client.text("get_stocks"));
  auto ids_of = [&](const std::string& code) {
    std::vector<std::string> ids;
    for (const auto& s : stocks)
      if (s["code"] == code) ids.push_back(s["id"]);
    return ids;
  };
  auto alert_codes = [&] {
    std::string codes;
    for (const auto& a : json::parse(client.text("get_alerts"))) codes += a["code"].get<std::string>() + " ";
    return codes;
  };
  const auto moutai = ids_of("sh600519");
  ASSERT_EQ(moutai.size(), 2u);

  // One of two entries goes: the code still has an entry, and keeps its alerts.
  ASSERT_EQ(client.text("delete_stock", json{{"id", moutai[0]}}.dump()), "null");
  EXPECT_EQ(alert_codes(), "sh600519 sh600519 sz000001 ");
  // The last one goes, and its alerts with it.
  ASSERT_EQ(client.text("delete_stock", json{{"id", moutai[1]}}.dump()), "null");
  EXPECT_EQ(alert_codes(), "sz000001 ");

  // An entry that takes another code leaves its old code without an entry too.
  const std::string pingan = ids_of("sz000001")[0];
  ASSERT_EQ(client.text("update_stock",
                        json{{"req", {{"id", pingan}, {"code", "sz000002"}, {"name", "万科A"}}}}.dump()),
            "null");
  EXPECT_EQ(alert_codes(), "");

  // The wipe takes every alert.
  create_alert(client, "sz000002", "price_above", 20);
  check(client, {quote("sz000002", 21, 0)});
  ASSERT_EQ(json::parse(client.text("get_alert_log")).size(), 1u);
  ASSERT_EQ(client.text("wipe_all_data"), "null");
  EXPECT_EQ(SqlConnection(dir.file("moravik.db")).text("SELECT COUNT(*) FROM sealed_alerts"), "0");
  EXPECT_EQ(SqlConnection(dir.file("moravik.db")).text("SELECT COUNT(*) FROM sealed_alert_log"), "0");
}

// A replace-import takes the alerts of the codes it leaves without an entry, and keeps
// those of the codes it brings back; a merge, or a dry run, takes none.
TEST(Alerts, AReplaceImportKeepsOnlyTheAlertsOfCodesItKeeps) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}, {"sz000001", "平安银行"}});
  create_alert(client, "sh600519", "price_above", 1800);
  create_alert(client, "sz000001", "price_below", 9);
  // The export of today's list without sz000001: the document the user imports.
  json document = json::parse(json::parse(client.text("export_data")).get<std::string>());
  auto& stocks = document["stocks"];
  stocks.erase(
      std::remove_if(stocks.begin(), stocks.end(), [](const json& s) { return s["code"] == "sz000001"; }),
      stocks.end());
  auto import = [&](const char* mode, bool dry_run) {
    return client.text("import_data",
                       json{{"document", document.dump()}, {"mode", mode}, {"dry_run", dry_run}}.dump());
  };
  auto alert_codes = [&] {
    std::string codes;
    for (const auto& a : json::parse(client.text("get_alerts"))) codes += a["code"].get<std::string>() + " ";
    return codes;
  };
  ASSERT_EQ(import("replace", true).substr(0, 1), "{");
  ASSERT_EQ(import("merge", false).substr(0, 1), "{");
  EXPECT_EQ(alert_codes(), "sh600519 sz000001 ");
  ASSERT_TRUE(import("replace", false).starts_with(R"({"imported":1,"skipped":0,)"));
  EXPECT_EQ(alert_codes(), "sh600519 ");
}

// An alert whose entry went behind the program's back (a row deleted by hand) is
// dropped at the next start: the blind indexes find it without the key.
TEST(Alerts, AlertsLeftWithoutEntryByAnOlderBuildGoAtStart) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}, {"sz000001", "平安银行"}});
  create_alert(client, "sh600519", "price_above", 1800);
  create_alert(client, "sz000001", "price_below", 9);
  const json listed = json::parse(client.text("get_stocks"));
  ASSERT_EQ(listed[0]["code"], "sh600519");
  const std::string moutai = listed[0]["id"];
  SqlConnection(dir.file("moravik.db")).exec("DELETE FROM sealed_stocks WHERE id = '" + moutai + "'");
  client.restart();
  ASSERT_EQ(client.text("unlock", R"({"password":"alerts"})"), "null");
  const json alerts = json::parse(client.text("get_alerts"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["code"], "sz000001");
}

// The log keeps the newest firings, each with the entry's name and the figures that set
// it off, sealed, through a restart; and whether it was seen up to a given firing.
TEST(Alerts, TheLogKeepsTheNewestFiringsThroughARestart) {
  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600519", "贵州茅台"}});
  const json alert = create_alert(client, "sh600519", "price_above", 1800);
  // 105 crossings: up fires, down arms again.
  for (int i = 1; i <= 105; ++i) {
    ASSERT_EQ(check(client, {quote("sh600519", 1800 + i, i)}).size(), 1u) << i;
    check(client, {quote("sh600519", 1700, 0)});
  }
  const json log = json::parse(client.text("get_alert_log"));
  ASSERT_EQ(log.size(), 100u);
  // Newest first: the 105th crossing down to the 6th.
  EXPECT_EQ(log.front()["current_price"], 1905.0);
  EXPECT_EQ(log.back()["current_price"], 1806.0);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GT(log[i - 1]["id"], log[i]["id"]);
  EXPECT_EQ(log.front(), (json{{"id", log.front()["id"]},
                               {"fired_at", log.front()["fired_at"]},
                               {"alert_id", alert["id"]},
                               {"code", "sh600519"},
                               {"name", "贵州茅台"},
                               {"kind", "price_above"},
                               {"threshold", 1800.0},
                               {"current_price", 1905.0},
                               {"change_percent", 105.0},
                               {"seen", false}}));
  // Nothing of it in the clear.
  EXPECT_EQ(
      SqlConnection(dir.file("moravik.db"))
          .text("SELECT COUNT(*) FROM sealed_alert_log WHERE instr(record, CAST('sh600519' AS BLOB)) > 0 "
                "OR instr(record, CAST('贵州茅台' AS BLOB)) > 0"),
      "0");

  // Seen up to the newest read; one that fires after the reading stays unseen.
  check(client, {quote("sh600519", 1950, 0)});
  ASSERT_EQ(client.text("mark_alert_log_seen", json{{"through", log.front()["id"]}}.dump()), "null");
  EXPECT_EQ(client.text("mark_alert_log_seen", R"({"through":-1})"),
            "ERR:无法设置提醒: 提醒记录编号必须是非负整数");

  client.restart();
  EXPECT_EQ(client.text("get_alert_log"), "ERR:应用已锁定");
  ASSERT_EQ(client.text("unlock", R"({"password":"alerts"})"), "null");
  const json after = json::parse(client.text("get_alert_log"));
  ASSERT_EQ(after.size(), 100u);
  EXPECT_EQ(after[0]["current_price"], 1950.0);
  EXPECT_EQ(after[0]["seen"], false);
  for (std::size_t i = 1; i < after.size(); ++i) {
    json expected = log[i - 1];
    expected["seen"] = true;
    EXPECT_EQ(after[i], expected) << i;
  }
}

// The export carries the alerts after the entries, and an import of it restores them;
// an export without the list imports as before, keeping the stored alerts of the codes
// that stay.
TEST(Alerts, TheExportCarriesTheAlertsAndAnImportRestoresThem) {
  TempDir source_dir;
  DispatchClient source(source_dir);
  set_up(source, {{"sh600519", "贵州茅台"}, {"sz000001", "平安银行"}});
  create_alert(source, "sh600519", "price_above", 1800);
  create_alert(source, "sz000001", "change_below", -5);
  check(source, {quote("sh600519", 1801, 0)});  // one has fired: its state travels with it
  const json alerts = json::parse(source.text("get_alerts"));
  const std::string text = json::parse(source.text("export_data")).get<std::string>();
  ASSERT_LT(text.find("\"stocks\": ["), text.find("\n  \"alerts\": ["));
  const json document = json::parse(text);
  ASSERT_EQ(document["alerts"].size(), 2u);

  TempDir dir;
  DispatchClient client(dir);
  set_up(client, {{"sh600000", "浦发银行"}});
  create_alert(client, "sh600000", "price_below", 5);
  auto import = [&](const json& doc, const char* mode) {
    return client.text("import_data", json{{"document", doc.dump()}, {"mode", mode}}.dump());
  };
  auto alert_codes = [&] {
    std::string codes;
    for (const auto& a : json::parse(client.text("get_alerts"))) codes += a["code"].get<std::string>() + " ";
    return codes;
  };

  // A faulty alert refuses the whole document.
  json faulty = document;
  faulty["alerts"][1]["kind"] = "volume_above";
  EXPECT_EQ(import(faulty, "replace"), "ERR:导入失败: 第 2 条提醒的 kind 无效: 未知的提醒类型");
  EXPECT_EQ(alert_codes(), "sh600000 ");

  // Merge: the document's alerts join the stored one; one whose code no entry has is left out.
  json merged = document;
  merged["alerts"].push_back({{"id", "33333333-3333-4333-8333-333333333333"},
                              {"code", "sz000002"},
                              {"kind", "price_above"},
                              {"threshold", 20.0},
                              {"enabled", true},
                              {"armed", true},
                              {"created_at", "2026-01-02T03:04:05Z"},
                              {"last_fired_at", nullptr}});
  ASSERT_EQ(import(merged, "merge").substr(0, 1), "{");
  EXPECT_EQ(alert_codes(), "sh600000 sh600519 sz000001 ");
  ASSERT_EQ(import(merged, "merge").substr(0, 1), "{");  // the same ids are not added twice
  EXPECT_EQ(alert_codes(), "sh600000 sh600519 sz000001 ");

  // Replace: the alerts are the document's, every field as exported.
  ASSERT_EQ(import(document, "replace").substr(0, 1), "{");
  EXPECT_EQ(json::parse(client.text("get_alerts")), alerts);

  // An export without the list: the alerts of the codes that stay are kept, as before.
  json older = document;
  older.erase("alerts");
  older["stocks"].erase(1);  // sz000001 goes
  ASSERT_EQ(import(older, "replace").substr(0, 1), "{");
  EXPECT_EQ(alert_codes(), "sh600519 ");
}

}  // namespace
}  // namespace moravik
