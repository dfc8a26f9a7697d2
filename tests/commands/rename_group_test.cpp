// rename_group through the dispatcher: the guard, the refused name, a group nobody has,
// a plain rename and a merge into a group that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/dispatch_client.h"

namespace moravik {
namespace {

using nlohmann::json;
using testing::add_stock;
using testing::DispatchClient;
using testing::set_up_unlocked;
using testing::TempDir;

// An unlocked watchlist of three entries in two groups.
void seed(DispatchClient& client) {
  set_up_unlocked(client, "correct horse");
  for (const char* req : {R"({"code":"sh600036","name":"招商银行","group_name":"银行"})",
                          R"({"code":"sz000001","name":"平安银行","group_name":"银行"})",
                          R"({"code":"sh600519","name":"贵州茅台","group_name":"白酒"})"}) {
    add_stock(client, req);
  }
  // Timestamps a rename writes must differ from the ones written here.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

json stocks(DispatchClient& client) {
  return json::parse(client.text("get_stocks"));
}

std::map<std::string, std::string> groups_by_code(const json& list) {
  std::map<std::string, std::string> out;
  for (const auto& s : list) out[s["code"]] = s["group_name"];
  return out;
}

TEST(RenameGroup, RefusedWhileLockedAndForMissingArguments) {
  TempDir dir;
  DispatchClient client(dir);
  seed(client);
  const json before = stocks(client);
  ASSERT_EQ(client.text("lock"), "null");
  EXPECT_EQ(client.text("rename_group", R"({"from":"银行","to":"金融"})"), "ERR:应用已锁定");
  // A malformed call hears so first, locked or not.
  EXPECT_EQ(client.text("rename_group", R"({"from":"银行"})"),
            "ERR:invalid args `to` for command `rename_group`: command rename_group missing required key to");
  EXPECT_EQ(
      client.text("rename_group", R"({"from":1,"to":"x"})"),
      "ERR:invalid args `from` for command `rename_group`: invalid type: integer `1`, expected a string");
  ASSERT_EQ(client.text("unlock", R"({"password":"correct horse"})"), "null");
  EXPECT_EQ(stocks(client), before);
}

TEST(RenameGroup, AnEmptyNameIsRefusedAndAGroupNobodyHasChangesNothing) {
  TempDir dir;
  DispatchClient client(dir);
  seed(client);
  const json before = stocks(client);
  for (const char* to : {"", " ", "\\t \\n", "\u3000", " \u3000 "}) {
    EXPECT_EQ(client.text("rename_group", std::string(R"({"from":"银行","to":")") + to + "\"}"),
              "ERR:分组名不能为空")
        << to;
  }
  // No entry has the group, or the name stays: no error, and not one row is touched.
  EXPECT_EQ(client.text("rename_group", R"({"from":"港股","to":"金融"})"), "null");
  EXPECT_EQ(client.text("rename_group", R"({"from":"银行","to":"银行"})"), "null");
  EXPECT_EQ(stocks(client), before);
}

TEST(RenameGroup, MovesEveryEntryWithANewUpdatedAtAndMergesIntoAnExistingGroup) {
  TempDir dir;
  DispatchClient client(dir);
  seed(client);
  const json before = stocks(client);

  // A name of its own, untrimmed: group names are stored as given.
  ASSERT_EQ(client.text("rename_group", R"({"from":"银行","to":" 金融 "})"), "null");
  const json renamed = stocks(client);
  EXPECT_EQ(groups_by_code(renamed),
            (std::map<std::string, std::string>{
                {"sh600036", " 金融 "}, {"sz000001", " 金融 "}, {"sh600519", "白酒"}}));
  for (const auto& s : renamed) {
    const auto old =
        std::find_if(before.begin(), before.end(), [&](const json& b) { return b["id"] == s["id"]; });
    ASSERT_NE(old, before.end());
    EXPECT_EQ(s["created_at"], (*old)["created_at"]);
    if (s["code"] == "sh600519") {
      EXPECT_EQ(s, *old) << "another group is left as it was";
    } else {
      EXPECT_GT(s["updated_at"].get<std::string>(), (*old)["updated_at"].get<std::string>());
      EXPECT_EQ(s["name"], (*old)["name"]);
    }
  }

  // Onto a group that exists: the two are one, on the dashboard too.
  ASSERT_EQ(client.text("rename_group", R"({"from":"白酒","to":" 金融 "})"), "null");
  EXPECT_EQ(groups_by_code(stocks(client)),
            (std::map<std::string, std::string>{
                {"sh600036", " 金融 "}, {"sz000001", " 金融 "}, {"sh600519", " 金融 "}}));
  const json dashboard = json::parse(client.text("get_dashboard"));
  EXPECT_EQ(dashboard["total_groups"], 1);
  ASSERT_EQ(dashboard["group_stats"].size(), 1u);
  EXPECT_EQ(dashboard["group_stats"][0]["stock_count"], 3);

  // And it is stored: a restart reads the same.
  client.restart();
  ASSERT_EQ(client.text("unlock", R"({"password":"correct horse"})"), "null");
  EXPECT_EQ(groups_by_code(stocks(client)).at("sh600519"), " 金融 ");
}

}  // namespace
}  // namespace moravik
