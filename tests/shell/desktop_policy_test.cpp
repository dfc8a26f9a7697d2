/*
 * Checks decisions of the desktop shell by calling its functions directly with plain values, with
 * no window or display. They cover what a page message asks for, what a page may do or open, where
 * a download lands, what text reaches scripts and notifications, and which application id and zoom
 * level are used. Most tests walk a table of inputs and expected results, and a failing row prints
 * its input. The tests share no state, so they can run in any order, and a new rule usually means
 * one more row.
 */
#include "shell/desktop_policy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/test_support.h"

namespace moravik {
namespace {

TEST(ParseInvocationTest, TakesNameAndTheArgsTextAsWritten) {
  struct Case {
    std::string_view message;
    std::string name;
    std::string_view args;
  };
  const Case cases[] = {
      {R"({"name":"lock","args":{}})", "lock", "{}"},
      {R"( { "args" : {"password":"p\"}{[w"} , "name" : "unlock" } )", "unlock", R"({"password":"p\"}{[w"})"},
      // Numbers and nesting reach the dispatcher untouched, not re-serialised.
      {R"({"name":"save_settings","args":{"settings":{"a":1.50,"b":[1e3,{"c":[]}]}}})", "save_settings",
       R"({"settings":{"a":1.50,"b":[1e3,{"c":[]}]}})"},
      {R"({"name":"\u006cock","args":[]})", "lock", "[]"},
      {R"({"name":"x","args":null})", "x", "null"},
      {R"({"name":"x","args":"}"})", "x", R"("}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto invocation = parse_invocation(c.message);
    // Must be an ASSERT: reading name from a result that holds an error would be undefined
    // behaviour.
    ASSERT_TRUE(invocation.has_value()) << invocation.error();
    EXPECT_EQ(invocation->name, c.name);
    EXPECT_EQ(invocation->args_json, c.args);
  }
}

// Text that is no JSON object gets the general shape message, and a well-formed object with wrong
// fields gets a message naming the field. With both fields absent, name is the one reported. A
// repeated field is refused rather than resolved to the first or last, so the row naming both lock
// and wipe_all_data yields neither.
TEST(ParseInvocationTest, RefusesEverythingElseWithAClearText) {
  struct Case {
    std::string_view message;
    std::string_view error;
  };
  constexpr std::string_view kShape =
      "无效的调用: 消息必须是 {\"name\": 命令名, \"args\": 参数对象} 形式的 JSON 文本";
  const Case cases[] = {
      {"", kShape},
      {"lock", kShape},
      {R"("lock")", kShape},
      {R"([{"name":"lock","args":{}}])", kShape},
      {R"({"name":"lock","args":{}})"
       " x",
       kShape},
      {R"({"name":"lock","args":{})", kShape},
      {R"({"name":"lock","args":{"a":"}})", kShape},
      {R"({"name":"lock","args":})", kShape},
      {R"({"name":"lock" "args":{}})", kShape},
      {R"({"name":"lock","args":{},})", kShape},
      {"{}", "无效的调用: 缺少 name"},
      {R"({"args":{}})", "无效的调用: 缺少 name"},
      {R"({"name":"lock"})", "无效的调用: 缺少 args"},
      {R"({"name":5,"args":{}})", "无效的调用: name 必须是字符串"},
      {R"({"name":"lock","name":"wipe_all_data","args":{}})", "无效的调用: name 重复出现"},
      {R"({"name":"lock","args":{},"args":{}})", "无效的调用: args 重复出现"},
      {R"({"name":"lock","args":{},"extra":1})", "无效的调用: 未知字段 extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto invocation = parse_invocation(c.message);
    ASSERT_FALSE(invocation.has_value()) << invocation->name;
    EXPECT_EQ(invocation.error(), c.error);
  }
}

// The same 1 MiB as the browser carrier's bodies, counted in the message's UTF-8 bytes.
TEST(ParseInvocationTest, MessagesOver1MiBAreRefusedLikeTheBrowserCarriersBodies) {
  // Builds a valid message of exactly `size` bytes by padding the password. The fixed parts take
  // 37 + 3 bytes, so 1 MiB gets 1048536 letters. A size below 40 would wrap the unsigned
  // subtraction.
  const auto message_of = [](std::size_t size) {
    const std::string start = R"({"name":"unlock","args":{"password":")";
    const std::string end = R"("}})";
    return start + std::string(size - start.size() - end.size(), 'x') + end;
  };
  // The limit is inclusive: 1048576 bytes pass and one more is refused.
  EXPECT_TRUE(parse_invocation(message_of(std::size_t{1} << 20)).has_value());
  const auto refused = parse_invocation(message_of((std::size_t{1} << 20) + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "拒绝: 请求体超过 1 MiB");
}

// An import's document may run to megabytes: its message may be up to 64 MiB. Only a
// well-formed import gets past the common limit.
TEST(ParseInvocationTest, AnImportMayBeLargerThanTheCommonLimit) {
  const auto import_of = [](std::size_t size) {
    const std::string start = R"({"name":"import_data","args":{"mode":"merge","document":")";
    const std::string end = R"("}})";
    return start + std::string(size - start.size() - end.size(), 'x') + end;
  };
  // Twice the common limit, so passing shows that the command's name raised it.
  const auto two_mib = parse_invocation(import_of(std::size_t{2} << 20));
  ASSERT_TRUE(two_mib.has_value()) << two_mib.error();
  EXPECT_EQ(two_mib->name, "import_data");
  EXPECT_TRUE(parse_invocation(import_of(std::size_t{64} << 20)).has_value());

  // One byte past 67108864. The text now names 64 MiB, so the message was still recognised as an
  // import and held to its own limit.
  const auto over = parse_invocation(import_of((std::size_t{64} << 20) + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "拒绝: 请求体超过 64 MiB");
  // Cut short, it is no import, and the common limit holds.
  std::string broken = import_of(std::size_t{2} << 20);
  // Drops the outermost closing brace. The message is then both malformed and too large, and the
  // size is what gets reported.
  broken.pop_back();
  const auto refused = parse_invocation(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "拒绝: 请求体超过 1 MiB");
}

TEST(PermissionsTest, OnlyThePagesOwnOriginMayShowNotifications) {
  struct Case {
    std::string_view origin;
    std::string_view permission;
    bool granted;
  };
  const Case cases[] = {
      {"moravik://app", "notifications", true},
      {"moravik://app", "geolocation", false},
      {"moravik://app", "Notifications", false},
      {"moravik://app.evil", "notifications", false},
      {"moravik://ap", "notifications", false},
      {"http://127.0.0.1:8080", "notifications", false},
      {"", "notifications", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_show_notifications(c.origin, c.permission), c.granted) << c.origin << " " << c.permission;
  }
}

// The scheme is matched without regard to case, as the HTTPS row shows. For moravik the host must
// be exactly app. Only http, https, mailto and tel rows expect External; other schemes, and an
// empty address, are refused rather than passed on.
TEST(ClassifyNavigationTest, OnlyThePageAndBlobsStayInTheView) {
  struct Case {
    std::string_view uri;
    Navigation expected;
  };
  const Case cases[] = {
      {"moravik://app/", Navigation::Allow},
      {"moravik://app/settings", Navigation::Allow},
      {"blob:moravik://app/5c1e0c7a-3d2b-4f7e-9a51-0d1f5a0b8c11", Navigation::Allow},
      {"moravik://other/", Navigation::Refuse},
      {"moravik://app.evil/", Navigation::Refuse},
      {"http://example.com/", Navigation::External},
      {"HTTPS://example.com/", Navigation::External},
      {"mailto:a@example.com", Navigation::External},
      {"tel:+8610", Navigation::External},
      {"file:///etc/passwd", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"about:blank", Navigation::Refuse},
      {"data:text/html,x", Navigation::Refuse},
      {"", Navigation::Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_navigation(c.uri), c.expected) << c.uri;
  }
}

// Only the last part of the suggested name is used, and when that is empty or ".." the name
// becomes download. A taken name gets the first free number, placed before the extension: (1)
// exists for stocks_export, so (2) is chosen. The leading dot of .hidden starts no extension, so
// its number goes at the end.
TEST(DownloadDestinationTest, NeverOverwritesAndStaysInTheFolder) {
  testing::TempDir folder;
  for (const char* existing : {"stocks_export.json", "stocks_export (1).json", "notes", ".hidden"}) {
    // The temporary stream closes at the end of the statement, so each file is on disk before the
    // first case runs.
    std::ofstream(folder.path() / existing) << "kept";
  }
  struct Case {
    std::string_view suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"new.json", "new.json"},
      {"stocks_export.json", "stocks_export (2).json"},
      {"notes", "notes (1)"},
      {".hidden", ".hidden (1)"},
      {"../../etc/passwd", "passwd"},
      {"sub/dir/", "download"},
      {"..", "download"},
      {"", "download"},
  };
  for (const Case& c : cases) {
    // Compares full paths, so a result outside the folder fails even if its file name is right.
    EXPECT_EQ(download_destination(folder.path(), c.suggested), folder.path() / c.expected) << c.suggested;
  }
}

TEST(ExportNoticeTest, ShowsHomeAsTildeAndKeepsThePathInsideItsString) {
  EXPECT_EQ(shown_path("/home/li/Downloads/moravik-2026-12-15.json", "/home/li"),
            "~/Downloads/moravik-2026-12-15.json");
  // A home written with a trailing slash gives the same result, with one slash after the tilde.
  EXPECT_EQ(shown_path("/home/li/下载/a (1).csv", "/home/li/"), "~/下载/a (1).csv");
  // Outside the home, or in a folder that only starts like it, the whole path.
  EXPECT_EQ(shown_path("/mnt/usb/a.json", "/home/li"), "/mnt/usb/a.json");
  EXPECT_EQ(shown_path("/home/lisa/a.json", "/home/li"), "/home/lisa/a.json");
  // Each path starts with an empty prefix, so an unset home needs its own check, or this would
  // become ~/home/li/a.json.
  EXPECT_EQ(shown_path("/home/li/a.json", ""), "/home/li/a.json");

  EXPECT_EQ(
      exported_script("~/Downloads/a.json"),
      R"(window.dispatchEvent(new CustomEvent('moravik-exported', { detail: "~/Downloads/a.json" }));)");
  // Quotes, a backslash and a closing tag in a file name stay text.
  EXPECT_EQ(
      exported_script(R"(~/x"); alert(1); ("\</script>.json)"),
      R"(window.dispatchEvent(new CustomEvent('moravik-exported', { detail: "~/x\"); alert(1); (\"\\</script>.json" }));)");
  // Bytes that are no UTF-8 (a file name can hold any) do not break the script.
  EXPECT_EQ(
      exported_script("~/a\xff.json"),
      "window.dispatchEvent(new CustomEvent('moravik-exported', { detail: \"~/a\xEF\xBF\xBD.json\" }));");
}

// Only &, < and > are replaced; quotes stay as they are. The ampersands added by the escaping must
// not be escaped again: "A&amp;B <" ends in &lt;, not &amp;lt;.
TEST(NotificationMarkupTest, EscapesExactlyTheCharactersMarkupReads) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"贵州茅台 sh600519 价格突破 1800.00", "贵州茅台 sh600519 价格突破 1800.00"},
      {R"(<b>粗体</b><a href="https://evil.example/">链接</a>)",
       R"(&lt;b&gt;粗体&lt;/b&gt;&lt;a href="https://evil.example/"&gt;链接&lt;/a&gt;)"},
      // An entity already written is text too: it shows as typed.
      {"A&amp;B <", "A&amp;amp;B &lt;"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_notification_markup(text), escaped) << text;
}

// GApplication recognises a running instance by its id, so the id must come out the same on each
// start with the same folder.
TEST(WindowApplicationIdTest, OneValidIdPerFolder) {
  for (const char* folder : {"/home/a/.local/share/com.moravik.app", "/tmp/数据 目录/x", "/"}) {
    const std::string id = window_application_id(folder);
    // GLib accepts only ASCII letters, digits, _ and - between the dots, and no part may start
    // with a digit. A path with spaces or Chinese characters therefore cannot be used as it is.
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
    EXPECT_EQ(id, window_application_id(folder));
    EXPECT_TRUE(id.starts_with("com.moravik.app.")) << id;
  }
  // With a shared id, a start on one folder would be taken for a second start on the other.
  EXPECT_NE(window_application_id("/data/one"), window_application_id("/data/two"));
}

// The comparisons are exact, so a returned level must be the same double as the literal here. At
// either end a further step returns the end itself.
TEST(ZoomTest, StepsStopAtTheEndsAndOnlyLevelsTheWindowWroteAreRead) {
  EXPECT_EQ(next_zoom(1.0, 1), 1.1);
  EXPECT_EQ(next_zoom(1.0, -1), 0.9);
  EXPECT_EQ(next_zoom(1.2, 1), 1.25);  // between steps: the next one that way
  EXPECT_EQ(next_zoom(1.2, -1), 1.1);
  EXPECT_EQ(next_zoom(2.0, 1), 2.0);
  EXPECT_EQ(next_zoom(0.5, -1), 0.5);
  // Levels must survive being written as text and read back without any rounding, 0.67 included.
  for (const double level : {0.5, 0.67, 1.0, 1.25, 2.0}) EXPECT_EQ(read_zoom(zoom_text(level)), level);
  // Unusable text falls back to 1.0: trailing characters, values outside 0.5 to 2.0, and nan,
  // which a plain "below or above" range test lets through because its comparisons are false.
  for (const char* text : {"", "abc", "1.5x", "9", "0.1", "nan", "inf", "-1"})
    EXPECT_EQ(read_zoom(text), 1.0) << text;
  // A final line break is accepted, unlike the x in "1.5x" above.
  EXPECT_EQ(read_zoom("1.5\n"), 1.5);
}

}  // namespace
}  // namespace moravik
