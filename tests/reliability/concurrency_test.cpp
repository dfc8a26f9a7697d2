// Eight clients at once through the browser carrier, each sending a mix of invocations,
// with quote fetches against a slow quote service in between. No invocation may be lost,
// answered twice or answered with another's value, and the final list must be exactly
// what the answers said.
//
// The executable always asks the built-in quote address. As root, the process runs in a
// network namespace of the test's own in which that name resolves to loopback, where a
// slow TLS stand-in signed by a test CA answers (the CA is the namespace's only trusted
// one). Without root the fetches go to the real address, which cannot be reached here and
// fails fast; the load on the carrier is the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "reliability/quote_namespace.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using nlohmann::json;
using testing::QuoteNamespace;
using testing::ServeProcess;
using testing::TempDir;

// The price the stand-in gives a code: its digits, so each answer can be checked.
double price_of(const std::string& code) {
  return std::stod(code.substr(2)) / 100.0;
}

// Answers a comma-separated list with one line per code, in the order asked. The list must have no
// empty piece, since price_of throws on one.
std::string quote_lines(const std::string& codes) {
  std::string body;
  std::size_t start = 0;
  // For "sh1,sh2", seven characters long, start takes the values 0 and 4, then 8, which ends the
  // loop.
  while (start <= codes.size()) {
    std::size_t end = codes.find(',', start);
    if (end == std::string::npos) end = codes.size();
    const std::string code = codes.substr(start, end - start);
    char fields[128];
    // Nine fields, with the price at index 3 counting from 0; the others are the same for each
    // code.
    std::snprintf(fields, sizeof fields, "Q%s,1.00,1.00,%.2f,1.00,1.00,0,0,100", code.c_str(),
                  price_of(code));
    body += "var hq_str_" + code + "=\"" + fields;
    // Pads the nine fields with zeros up to 33.
    for (int i = 9; i < 33; ++i) body += ",0";
    body += "\";\n";
    start = end + 1;
  }
  return body;
}

// What a client expects to be stored for one of its ids, updated only after the call has returned.
struct Row {
  std::string name;
  int quantity = 0;
};

// Shared by the client threads, hence atomic. A request counts as sent before it leaves and as
// answered once any reply arrives, whatever its status, so a lost one leaves the two apart.
struct Tally {
  std::atomic<int> sent{0};
  std::atomic<int> answered{0};
  std::atomic<int> fetches{0};
};

// One client: its own rows, which no other client touches, so every answer about them can
// be checked exactly, while the shared settings and the other clients' rows change under it.
void run_client(int index, ServeProcess& app, bool quotes_reachable, std::map<std::string, Row>& rows,
                Tally& tally) {
  constexpr int kInvocations = 500;
  // The seed depends only on the index, so a client draws the same numbers on each run, while the
  // interleaving with the others still varies.
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
  httplib::Client cli("127.0.0.1", app.port());
  cli.set_keep_alive(true);
  cli.set_read_timeout(120, 0);
  const httplib::Headers headers = {{"Authorization", "Bearer " + app.token()}};
  // Returns the parsed body, or null when there was no answer or an allowed fetch failure. It
  // reports with ADD_FAILURE because the ASSERT macros return void and cannot be used in a lambda
  // that returns json.
  const auto call = [&](const std::string& name, const json& args) -> json {
    ++tally.sent;
    auto res = cli.Post(("/invoke/" + name).c_str(), headers, args.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << "client " << index << ": " << name
                    << " got no answer: " << httplib::to_string(res.error());
      return json();
    }
    ++tally.answered;
    // With exceptions turned off, a malformed body gives a discarded value, not a throw on the
    // client's thread.
    auto value = json::parse(res->body, nullptr, false);
    const bool fetch_failure_allowed = name == "fetch_quotes" && !quotes_reachable;
    if (res->status != 200 && !fetch_failure_allowed) {
      ADD_FAILURE() << "client " << index << ": " << name << " answered " << res->status << " " << res->body;
    }
    if (fetch_failure_allowed && res->status != 200) {
      EXPECT_TRUE(value.is_string() && value.get<std::string>().starts_with("网络错误: ")) << res->body;
      return json();
    }
    return value;
  };
  // Needs at least one row, or the modulo divides by zero. The branches that call it come after
  // the one that takes an empty map.
  const auto pick = [&]() {
    auto it = rows.begin();
    std::advance(it, static_cast<long>(random() % rows.size()));
    return it;
  };

  for (int n = 0; n < kInvocations; ++n) {
    const auto roll = random() % 100;
    const std::string tag = "c" + std::to_string(index) + "-" + std::to_string(n);
    // True for n = 12, 37, up to 487: 20 fetches per client, whatever the roll.
    if (n % 25 == 12) {
      ++tally.fetches;
      std::set<std::string> codes;
      // Client 1 at n = 12 asks for sh1036 to sh1038. No code comes up twice in the whole test, so
      // another client's answer cannot match by chance.
      for (int k = 0; k < 3; ++k) codes.insert("sh" + std::to_string(index * 1000 + n * 3 + k));
      auto quotes = call("fetch_quotes", json{{"codes", codes}});
      if (quotes_reachable) {
        std::set<std::string> got;
        for (const auto& q : quotes) {
          got.insert(q.value("code", ""));
          EXPECT_DOUBLE_EQ(q.value("current_price", 0.0), price_of(q.value("code", "sh0")));
        }
        EXPECT_EQ(got, codes) << "client " << index << " got another's quotes";
      }
    } else if (roll < 30 || rows.empty()) {
      // Also taken when the client has no rows left, whatever the roll. The tag, such as c3-17, is
      // unique to this request, so a swapped answer shows at once.
      auto created = call("create_stock",
                          json{{"req", {{"code", "sz" + std::to_string(300000 + index)}, {"name", tag}}}});
      EXPECT_EQ(created.value("name", ""), tag) << "an answer meant for another request";
      if (created.contains("id")) rows[created["id"].get<std::string>()] = Row{tag, 0};
    } else if (roll < 50) {
      auto it = pick();
      auto updated = call("update_stock", json{{"req",
                                                {{"id", it->first},
                                                 {"code", "sz" + std::to_string(300000 + index)},
                                                 {"name", tag},
                                                 {"quantity", n}}}});
      EXPECT_TRUE(updated.is_null());
      it->second = Row{tag, n};
    } else if (roll < 60) {
      auto it = pick();
      EXPECT_TRUE(call("delete_stock", json{{"id", it->first}}).is_null());
      rows.erase(it);
    } else if (roll < 75) {
      auto list = call("get_stocks", json::object());
      std::size_t mine = 0;
      for (const auto& s : list) {
        // Rows of other clients are skipped, as they may change at any moment. A deleted row that
        // came back would be skipped too; the comparison at the end of the test catches that.
        auto own = rows.find(s.value("id", ""));
        if (own == rows.end()) continue;
        ++mine;
        EXPECT_EQ(s["name"], own->second.name);
        EXPECT_EQ(s["quantity"], own->second.quantity);
      }
      EXPECT_EQ(mine, rows.size()) << "client " << index << " misses rows it was told were stored";
    } else if (roll < 80) {
      EXPECT_TRUE(call("get_dashboard", json::object()).contains("total_stocks"));
    } else if (roll < 85) {
      EXPECT_TRUE(call("export_data", json::object()).is_string());
    } else if (roll < 90) {
      // The interval runs from 10 to 300, since n % 291 is at most 290.
      EXPECT_TRUE(call("save_settings",
                       json{{"settings", {{"auto_lock_minutes", index}, {"refresh_interval", 10 + n % 291}}}})
                      .is_null());
    } else if (roll < 95) {
      EXPECT_TRUE(call("get_settings", json::object()).contains("refresh_interval"));
    } else {
      EXPECT_EQ(call("is_unlocked", json::object()), json(true));
    }
  }
}

TEST(Concurrency, EightClientsWithSlowQuoteFetchesLoseNothing) {
  TempDir dir;
  // Set up before any thread or process starts, because on Linux these take over the network
  // namespace of their creator.
  QuoteNamespace ns(dir.path());
  const bool quotes_reachable = ns.entered();
  std::unique_ptr<httplib::SSLServer> quote_server;
  std::thread quote_thread;
  std::atomic<int> quote_requests{0};
  if (quotes_reachable) {
    quote_server = std::make_unique<httplib::SSLServer>(ns.cert().c_str(), ns.key().c_str());
    quote_server->Get(R"(/list=(.*))", [&](const httplib::Request& req, httplib::Response& res) {
      ++quote_requests;
      // Holds each fetch open for a quarter of a second so that other invocations overlap it.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      res.set_content(quote_lines(req.matches[1]), "application/javascript; charset=GB18030");
    });
    ASSERT_TRUE(quote_server->bind_to_port("127.0.0.1", 443));
    quote_thread = std::thread([&] { quote_server->listen_after_bind(); });
  } else {
    std::printf("[ note     ] no network namespace (needs root): quote fetches fail fast instead\n");
  }

  testing::Launch launch;
  launch.capture_dir = dir.path().string();
  if (quotes_reachable) launch.wrapper = ns.wrapper();
  ServeProcess app(dir.file("data"), launch);
  ASSERT_TRUE(app.started()) << app.banner() << app.stderr_text();
  ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"concurrent"})")->status, 200);

  constexpr int kClients = 8;
  // Sized once up front: the threads keep references to the elements, which a growing vector would
  // move.
  std::vector<std::map<std::string, Row>> rows(kClients);
  Tally tally;
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(
          [&, i] { run_client(i, app, quotes_reachable, rows[static_cast<std::size_t>(i)], tally); });
    }
    // After the joins nothing else touches rows or tally, so the maps can be read without a lock.
    for (auto& c : clients) c.join();
  }

  EXPECT_EQ(tally.answered.load(), tally.sent.load());
  auto list = json::parse(app.invoke("get_stocks")->body);
  std::map<std::string, Row> expected;
  for (const auto& r : rows) expected.insert(r.begin(), r.end());
  std::map<std::string, Row> actual;
  for (const auto& s : list) actual[s["id"].get<std::string>()] = Row{s["name"], s["quantity"]};
  // Equal sizes here, with each expected id found below, mean that no extra row is stored either.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [id, row] : expected) {
    ASSERT_TRUE(actual.contains(id)) << id;
    EXPECT_EQ(actual[id].name, row.name);
    EXPECT_EQ(actual[id].quantity, row.quantity);
  }
  EXPECT_EQ(json::parse(app.invoke("get_dashboard")->body)["total_stocks"], expected.size());
  if (quotes_reachable) {
    EXPECT_EQ(quote_requests.load(), tally.fetches.load());
  }

  // Checked before kill_now, which would hide a process that had already died under the load.
  EXPECT_TRUE(app.alive());
  app.kill_now();
  EXPECT_FALSE(testing::has_sanitizer_report(app.stderr_text())) << app.stderr_text();
  if (quote_server) {
    // Stopped only after the app is gone; stop() is what lets the server thread return and be
    // joined.
    quote_server->stop();
    quote_thread.join();
  }
  std::printf("[ figures  ] %d invocations sent by %d clients, %d answered, %d quote fetches (%s)\n",
              tally.sent.load(), kClients, tally.answered.load(), tally.fetches.load(),
              quotes_reachable ? "slow stand-in in a network namespace" : "unreachable service");
}

}  // namespace
}  // namespace moravik
