// The real executable as the user starts it, in a private X server: the window, its
// size limits, the rendered page, and the fatal start-up failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/setup.h"
#include "shell/desktop_harness.h"
#include "shell/page_files.h"
#include "shell/private_bus.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik::testing {
namespace {

namespace fs = std::filesystem;

// Starts `moravik --data-dir <root>/data` as a user of its own under `root`.
std::unique_ptr<ChildProcess> start_window(const fs::path& root, const std::string& display,
                                           const fs::path& data_dir) {
  return std::make_unique<ChildProcess>(root / "stderr.log", [&] {
    use_test_user(root, display);
    execl(moravik_executable(), moravik_executable(), "--data-dir", data_dir.c_str(),
          static_cast<char*>(nullptr));
  });
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

Geometry window_geometry(const std::string& display, const std::string& window) {
  const std::string info = command_output("DISPLAY=" + display + " xwininfo -id " + window);
  // Lines such as "  Absolute upper-left X:  160"; -1 when the label is missing.
  auto field = [&info](const char* label) {
    const std::string key = std::string(label) + ":";
    const auto at = info.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(info.c_str() + at + key.size());
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (VirtualDisplay::installed()) display_ = new VirtualDisplay();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }
  const std::string& display() const { return display_->name(); }

  static VirtualDisplay* display_;
};

VirtualDisplay* DesktopWindowTest::display_ = nullptr;

TEST_F(DesktopWindowTest, OpensCentredWindowThatKeepsItsMinimumAndRendersThePage) {
  TempDir root;
  const fs::path data_dir = root.path() / "data";
  const fs::path log = root.path() / "stderr.log";
  auto app = start_window(root.path(), display(), data_dir);
  ASSERT_TRUE(wait_until([&] { return read_text(log).find("moravik: page loaded in") != std::string::npos; }))
      << read_text(log);

  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = command_output("DISPLAY=" + display() + " xdotool search --onlyvisible --name '^Moravik$'");
    return !window.empty();
  }));
  window = window.substr(0, window.find('\n'));

  // Centred on the 1280 x 1024 screen at its initial inner size.
  Geometry initial = window_geometry(display(), window);
  EXPECT_EQ(initial.width, 960);
  EXPECT_EQ(initial.height, 680);
  EXPECT_EQ(initial.x, (1280 - 960) / 2);
  EXPECT_EQ(initial.y, (1024 - 680) / 2);
  const std::string properties = command_output("DISPLAY=" + display() + " xprop -id " + window);
  EXPECT_NE(properties.find("\"com.moravik.app\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_WINDOW_ROLE(STRING) = \"main\""), std::string::npos) << properties;

  // The page is drawn: the window area holds more than one colour. Painting follows
  // the end of the load, so look again until it shows.
  const fs::path artifacts = fs::path(MORAVIK_TEST_DATA).parent_path().parent_path() / "test-artifacts";
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "desktop-window.png";
  std::string colours;
  const bool drawn = wait_until(
      [&] {
        fs::remove(shot);
        command_output("DISPLAY=" + display() + " import -window root " + shot.string());
        colours = command_output("convert " + shot.string() + " -crop 960x680+160+172 -format %k info:");
        return !colours.empty() && std::stoi(colours) > 1;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(drawn) << "the window stays blank (" << colours << " colours); screenshot: " << shot;

  // Smaller than the minimum is refused; larger is allowed.
  command_output("DISPLAY=" + display() + " xdotool windowsize " + window + " 600 400");
  Geometry shrunk;
  // The server may report the asked-for size for a moment before GTK puts its minimum back.
  wait_until(
      [&] {
        shrunk = window_geometry(display(), window);
        return shrunk.width == 800 && shrunk.height == 560;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(shrunk.width, 800);
  EXPECT_EQ(shrunk.height, 560);
  command_output("DISPLAY=" + display() + " xdotool windowsize " + window + " 1100 800");
  Geometry grown;
  wait_until(
      [&] {
        grown = window_geometry(display(), window);
        return grown.width == 1100;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(grown.width, 1100);
  EXPECT_EQ(grown.height, 800);

  // The embedded page asks at once whether a master password exists; the placeholder
  // page of a build without the front end asks nothing.
  const PageFile* index = find_page_file("/");
  ASSERT_NE(index, nullptr);
  if (index->bytes.find("<script") != std::string_view::npos) {
    EXPECT_TRUE(wait_until([&] {
      return read_text(log).find("moravik: answered check_has_master_password") != std::string::npos;
    })) << read_text(log);
  }

  // WebKit keeps nothing of its own beside the database.
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(data_dir)) written.insert(entry.path().filename().string());
  for (const auto& name : written)
    EXPECT_TRUE(name.starts_with("moravik.db") || name == "moravik.lock") << name;
  EXPECT_TRUE(written.contains("moravik.db"));
  for (const auto& name : written)
    EXPECT_EQ(fs::status(data_dir / name).permissions(), fs::perms(0600)) << name;

  // SIGTERM, as at a logout, ends it like closing the window: the database is closed
  // cleanly and its log folded back and removed.
  // A second one, as from an impatient Ctrl-C, finds it finishing and changes nothing.
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(app->pid(), SIGTERM);
  const auto status = app->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << read_text(log);
  EXPECT_EQ(read_text(log).find("CRITICAL"), std::string::npos) << read_text(log);
  EXPECT_FALSE(fs::exists(data_dir / "moravik.db-wal"));
}

// One window per data folder: a second start hands over to the first, which comes to
// the front; the browser carrier, which has no window to hand over to, is refused.
TEST_F(DesktopWindowTest, ASecondStartOnTheFolderBringsTheFirstWindowForward) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir root;
  const PrivateBus bus(root.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const fs::path data_dir = root.path() / "data";
  const auto start = [&](const fs::path& log) {
    return std::make_unique<ChildProcess>(log, [&] {
      use_test_user(root.path(), display());
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      execl(moravik_executable(), moravik_executable(), "--data-dir", data_dir.c_str(),
            static_cast<char*>(nullptr));
    });
  };
  const fs::path first_log = root.path() / "first.log";
  const fs::path second_log = root.path() / "second.log";
  auto first = start(first_log);
  ASSERT_TRUE(wait_until([&] {
    return read_text(first_log).find("moravik: page loaded in") != std::string::npos;
  })) << read_text(first_log);

  auto second = start(second_log);
  const auto status = second->wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << read_text(second_log);
  EXPECT_EQ(*status, 0) << read_text(second_log);
  EXPECT_NE(read_text(second_log).find("moravik: handed over to the running window"), std::string::npos)
      << read_text(second_log);
  EXPECT_TRUE(wait_until([&] {
    return read_text(first_log).find("moravik: activated by another start") != std::string::npos;
  })) << read_text(first_log);

  const auto serve = run_to_exit({"--serve", "--port", "0", "--data-dir", data_dir.string()});
  EXPECT_EQ(serve.status, 1);
  EXPECT_EQ(serve.err, std::string(kFolderInUse) + ": " + data_dir.string() + "\n");
  EXPECT_EQ(::kill(first->pid(), 0), 0) << "the first window ended";
}

// Ctrl+= / Ctrl+- / Ctrl+0 zoom the page, and the level is kept in the data folder for
// the next start, which shows the page at it.
TEST_F(DesktopWindowTest, ZoomKeysChangeTheLevelAndItIsKept) {
  TempDir root;
  const fs::path data_dir = root.path() / "data";
  const fs::path log = root.path() / "stderr.log";
  const fs::path kept = data_dir / "window-zoom";
  std::string window;
  const auto open = [&] {
    auto app = start_window(root.path(), display(), data_dir);
    EXPECT_TRUE(wait_until([&] {
      return read_text(log).find("moravik: page loaded in") != std::string::npos;
    })) << read_text(log);
    EXPECT_TRUE(wait_until([&] {
      window = command_output("DISPLAY=" + display() + " xdotool search --onlyvisible --name '^Moravik$'");
      return !window.empty();
    }));
    window = window.substr(0, window.find('\n'));
    return app;
  };
  const auto press = [&](const char* keys) {
    command_output("DISPLAY=" + display() + " xdotool windowfocus --sync " + window + " key " + keys);
  };
  {
    auto app = open();
    press("ctrl+equal ctrl+equal");
    EXPECT_TRUE(wait_until([&] { return read_text(kept) == "1.25"; })) << read_text(kept) << read_text(log);
    press("ctrl+minus ctrl+minus ctrl+minus");
    EXPECT_TRUE(wait_until([&] { return read_text(kept) == "0.9"; })) << read_text(kept);
    press("ctrl+0");
    EXPECT_TRUE(wait_until([&] { return read_text(kept) == "1"; })) << read_text(kept);
    press("ctrl+plus");
    EXPECT_TRUE(wait_until([&] { return read_text(kept) == "1.1"; })) << read_text(kept);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));
  }
  // The next start reads it: one more step goes on from 1.1.
  fs::remove(log);
  auto app = open();
  press("ctrl+equal");
  EXPECT_TRUE(wait_until([&] { return read_text(kept) == "1.25"; })) << read_text(kept);
}

TEST_F(DesktopWindowTest, UnusableDatabaseEndsTheStartWithItsMessage) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> make_data_dir;
  };
  const Case cases[] = {
      {"data directory is a file",
       [](const fs::path& root) {
         std::ofstream(root / "occupied") << "x";
         return root / "occupied";
       }},
      {"moravik.db is not a database",
       [](const fs::path& root) {
         fs::create_directories(root / "data");
         std::ofstream(root / "data" / "moravik.db") << std::string(4096, 'x');
         return root / "data";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path data_dir = c.make_data_dir(root.path());
    auto app = start_window(root.path(), display(), data_dir);
    auto status = app->wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 1);
    // The web process, already started for the page, may warn on the same stream.
    const std::string err = read_text(root.path() / "stderr.log");
    EXPECT_TRUE(err.starts_with("数据库初始化失败: ") ||
                err.find("\n数据库初始化失败: ") != std::string::npos)
        << err;
  }
}

TEST(DesktopStartTest, WithoutDisplayFailsAtOnceAndPointsToServe) {
  TempDir root;
  ChildProcess app(root.path() / "stderr.log", [&] {
    use_test_user(root.path(), "");
    execl(moravik_executable(), moravik_executable(), "--data-dir", (root.path() / "data").c_str(),
          static_cast<char*>(nullptr));
  });
  auto status = app.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(read_text(root.path() / "stderr.log"),
            "运行应用时出错: 无法打开显示 (DISPLAY 未设置)；无界面时请使用 moravik --serve\n");
  // The display is checked before anything is created.
  EXPECT_FALSE(fs::exists(root.path() / "data"));
}

// Installed, the window program is not beside moravik but in the libexec folder.
TEST(DesktopStartTest, FindsTheWindowProgramInLibexec) {
  TempDir root;
  const fs::path built = fs::path(MORAVIK_EXECUTABLE).parent_path();
  fs::create_directories(root.path() / "usr/bin");
  fs::create_directories(root.path() / "usr/libexec/moravik");
  fs::copy_file(built / "moravik", root.path() / "usr/bin/moravik");
  fs::copy_file(built / "moravik-window", root.path() / "usr/libexec/moravik/moravik-window");
  const std::string moravik = (root.path() / "usr/bin/moravik").string();

  ChildProcess app(root.path() / "stderr.log", [&] {
    use_test_user(root.path(), "");
    execl(moravik.c_str(), moravik.c_str(), static_cast<char*>(nullptr));
  });
  auto status = app.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The window program's own message: it was found and started.
  EXPECT_EQ(read_text(root.path() / "stderr.log"),
            "运行应用时出错: 无法打开显示 (DISPLAY 未设置)；无界面时请使用 moravik --serve\n");

  fs::remove(root.path() / "usr/libexec/moravik/moravik-window");
  ChildProcess lost(root.path() / "stderr-lost.log", [&] {
    use_test_user(root.path(), "");
    execl(moravik.c_str(), moravik.c_str(), static_cast<char*>(nullptr));
  });
  status = lost.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string err = read_text(root.path() / "stderr-lost.log");
  EXPECT_TRUE(err.starts_with("运行应用时出错: 无法启动 ")) << err;
  EXPECT_NE(err.find((root.path() / "usr/libexec/moravik/moravik-window").string()), std::string::npos)
      << err;
}

}  // namespace
}  // namespace moravik::testing
