#include "shell/serve.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/process.h"
#include "app/setup.h"
#include "base/ascii.h"
#include "base/random.h"
#include "commands/sweeper.h"
#include "dispatch.h"
#include "models/json_write.h"
#include "quotes/pool.h"
#include "shell/http_server.h"
#include "shell/open_browser.h"
#include "shell/page_files.h"

namespace moravik {

namespace {

std::string media_type_of(std::string_view content_type) {
  auto end = content_type.find(';');
  std::string_view type = content_type.substr(0, end);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return ascii_lowercase(type);
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpResponse text_response(int status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = json_string(text);
  return response;
}

HttpResponse refusal(int status, std::size_t body_limit = kMaxMessageBytes) {
  if (status == 413) return text_response(413, message_too_large_text(body_limit));
  if (status == 411) return text_response(411, "拒绝: 请求体必须带 Content-Length");
  return text_response(status, "拒绝: HTTP " + std::to_string(status));
}

class BrowserCarrier {
 public:
  BrowserCarrier(AppState& state, std::string token) : state_(state), token_(std::move(token)) {}

  void set_port(int port) {
    const std::string suffix = ":" + std::to_string(port);
    const std::array<std::string_view, 2> names = {"127.0.0.1", "localhost"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      allowed_hosts_[i].assign(names[i]).append(suffix);
      allowed_origins_[i].assign("http://").append(names[i]).append(suffix);
    }
  }

  // A page of another site, or of a host name rebound to 127.0.0.1, must not reach
  // the commands or even the page files.
  bool host_allowed(const HttpRequest& req) const {
    const std::string host = ascii_lowercase(req.header("Host"));
    return host == allowed_hosts_[0] || host == allowed_hosts_[1];
  }

  void handle(const HttpRequest& req, const HttpReply& reply) {
    if (req.method == "GET" || req.method == "HEAD") return reply.send(serve_page(req));
    if (auto name = command_of(req)) return invoke(req, *name, reply);
    reply.send(refusal(404));
  }

  // Read from the head, before the body: a command's own limit applies only to a request
  // that shows it comes from the page, so nobody else can make the server hold more than
  // the common limit.
  std::size_t body_limit(const HttpRequest& req) const {
    const auto name = command_of(req);
    if (!name || !host_allowed(req) || !origin_allowed(req) || !token_matches(req)) return kMaxMessageBytes;
    return max_message_bytes(*name);
  }

  // The file that --open handed to the browser, removed at the first authenticated call
  // or when the server stops, whichever comes first.
  void set_browser_launcher(std::filesystem::path path) { browser_launcher_ = std::move(path); }
  void forget_browser_launcher() {
    if (!browser_launcher_.empty() && !browser_arrived_.exchange(true)) {
      std::error_code ignored;
      std::filesystem::remove(browser_launcher_, ignored);
    }
  }

 private:
  HttpResponse serve_page(const HttpRequest& req) const {
    if (!host_allowed(req)) return text_response(403, "拒绝: Host 不属于本机服务");
    const PageFile* file = find_page_file(req.path);
    if (file == nullptr) return text_response(404, "asset not found");
    HttpResponse res;
    res.content_type = std::string(file->media_type);
    res.body.assign(file->bytes);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (is_html(*file)) {
      res.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
      res.headers.emplace_back("X-Frame-Options", "DENY");
      res.headers.emplace_back("Cache-Control", "no-store");
    }
    return res;
  }

  // The command a request invokes: POST /invoke/<name>.
  static std::optional<std::string> command_of(const HttpRequest& req) {
    if (req.method != "POST") return std::nullopt;
    const std::string path = percent_decode(req.path);
    constexpr std::string_view kInvoke = "/invoke/";
    if (!path.starts_with(kInvoke) || path.find('/', kInvoke.size()) != std::string::npos) {
      return std::nullopt;
    }
    return path.substr(kInvoke.size());
  }

  // A request without an Origin is no browser's cross-site request.
  bool origin_allowed(const HttpRequest& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = ascii_lowercase(req.header("Origin"));
    return origin == allowed_origins_[0] || origin == allowed_origins_[1];
  }

  bool token_matches(const HttpRequest& req) const {
    return same_secret(req.header("Authorization"), "Bearer " + token_);
  }

  void invoke(const HttpRequest& req, const std::string& name, const HttpReply& reply) {
    if (!host_allowed(req)) return reply.send(text_response(403, "拒绝: Host 不属于本机服务"));
    if (!origin_allowed(req)) return reply.send(text_response(403, "拒绝: 跨站请求"));
    if (!token_matches(req)) return reply.send(text_response(401, "拒绝: 缺少或错误的令牌"));
    // The page holds the token now: the forwarding page of --open has done its work.
    forget_browser_launcher();
    if (media_type_of(req.header("Content-Type")) != "application/json") {
      return reply.send(text_response(403, "拒绝: 请求体必须是 application/json"));
    }

    // Answers to a request that carried a password end their connection.
    const bool close = carries_secret(name);
    // The answer may come from a quote fetch after this returns; once it is sent, the
    // request's bytes are wiped, so nothing here reads `req` after dispatch.
    const Responder respond = [reply, close](Reply r) {
      HttpResponse response = r.ok ? HttpResponse{200, "application/json", std::move(r.body), {}, false}
                                   : text_response(400, r.body);
      response.close_connection = close;
      reply.send(std::move(response));
    };
    bool known = false;
    {
      // Synchronous commands run one at a time; fetch_quotes only passes through here on
      // its way to the quote pool.
      std::lock_guard lock(command_mutex_);
      known = dispatch(state_, name, req.body, respond, run_on_quote_pool);
    }
    if (!known) reply.send(text_response(400, unknown_command_text(name)));
  }

 private:
  AppState& state_;
  std::string token_;
  std::array<std::string, 2> allowed_hosts_;
  std::array<std::string, 2> allowed_origins_;
  std::mutex command_mutex_;
  // Set before the server starts, read-only afterwards.
  std::filesystem::path browser_launcher_;
  std::atomic<bool> browser_arrived_ = false;
};

std::expected<std::string, std::string> new_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto random = random_bytes(bytes); !random) return std::unexpected(random.error().message());
  std::string token;
  for (std::uint8_t b : bytes) {
    token.push_back(kHexDigitsLower[b >> 4]);
    token.push_back(kHexDigitsLower[b & 0x0F]);
  }
  return token;
}

// The server being run, for the signal handler: SIGTERM and SIGINT stop it, and the
// database closes as at any normal end.
std::atomic<HttpServer*> running_server{nullptr};

void stop_on_signal(int) {
  if (HttpServer* server = running_server.load()) server->stop();
}

}  // namespace

int run_browser_carrier(const ServeOptions& options) {
  auto state = run_setup_hook(options.data_dir);
  if (!state) return report_fatal(state.error().message, state.error().detail);

  auto token = new_token();
  if (!token) return report_fatal("运行应用时出错", token.error());

  BrowserCarrier carrier(**state, *token);
  // A closed tab sends no command that could find the application idle.
  const IdleSweeper idle_sweeper(**state);
  HttpLimits limits;
  limits.max_body_bytes = kMaxMessageBytes;
  limits.body_limit = [&carrier](const HttpRequest& req) { return carrier.body_limit(req); };
  HttpServer server(
      limits, [&carrier](const HttpRequest& req, const HttpReply& reply) { carrier.handle(req, reply); },
      [&carrier](int status, const HttpRequest& head) { return refusal(status, carrier.body_limit(head)); });

  auto port = server.listen_loopback(options.port);
  if (!port) {
    return report_fatal("运行应用时出错",
                        "无法监听 127.0.0.1:" + std::to_string(options.port) + ": " + port.error());
  }
  carrier.set_port(*port);

  running_server.store(&server);
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // The token goes to whoever started us, in the fragment that browsers never send on.
  const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/#token=" + *token;
  std::printf("Moravik: %s\n", address.c_str());
  std::fflush(stdout);
  // The socket already listens: a browser that comes at once waits in its queue.
  if (options.open_browser) {
    if (auto launcher = open_in_browser(address)) {
      carrier.set_browser_launcher(std::move(*launcher));
    } else {
      std::fprintf(stderr, "无法打开浏览器: %s；请手动打开上面的地址\n", launcher.error().c_str());
    }
  }
  server.run();
  running_server.store(nullptr);
  carrier.forget_browser_launcher();
  return 0;
}

}  // namespace moravik
