#include "shell/serve.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/process.h"
#include "app/setup.h"
#include "base/random.h"
#include "commands/sweeper.h"
#include "dispatch.h"
#include "models/json_write.h"
#include "shell/page_files.h"

namespace moravik {

namespace {

// A body larger than this is refused before it is read in full.
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string media_type_of(std::string_view content_type) {
  auto end = content_type.find(';');
  std::string_view type = content_type.substr(0, end);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return lowercase(type);
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The server library compresses a body given to `set_content` whenever the request offers an
// encoding (Brotli over a long watchlist takes seconds). On loopback compression only costs, so
// every answer goes out through a provider of known length, which the library never compresses.
void send_bytes(httplib::Response& res, std::string_view bytes, const std::string& media_type) {
  if (bytes.empty()) return res.set_content(std::string(), media_type);  // nothing to compress
  res.set_content_provider(bytes.size(), media_type,
                           [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes.data() + offset, length);
                           });
}

void send_owned(httplib::Response& res, std::string body, const std::string& media_type) {
  if (body.empty()) return res.set_content(std::string(), media_type);
  auto owned = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(owned->size(), media_type,
                           [owned](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(owned->data() + offset, length);
                           });
}

void send_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  send_owned(res, json_string(text), "application/json");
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
  bool host_allowed(const httplib::Request& req) const {
    const std::string host = lowercase(req.get_header_value("Host"));
    return host == allowed_hosts_[0] || host == allowed_hosts_[1];
  }

  void serve_page(const httplib::Request& req, httplib::Response& res) const {
    if (!host_allowed(req)) return send_text(res, 403, "拒绝: Host 不属于本机服务");
    const PageFile* file = find_page_file(req.path);
    if (file == nullptr) return send_text(res, 404, "asset not found");
    res.status = 200;
    send_bytes(res, file->bytes, std::string(file->media_type));
    res.set_header("X-Content-Type-Options", "nosniff");
    if (is_html(*file)) {
      res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
      res.set_header("Cache-Control", "no-store");
    }
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) return send_text(res, 403, "拒绝: Host 不属于本机服务");
    if (req.has_header("Origin")) {
      const std::string origin = lowercase(req.get_header_value("Origin"));
      if (origin != allowed_origins_[0] && origin != allowed_origins_[1]) {
        return send_text(res, 403, "拒绝: 跨站请求");
      }
    }
    if (!same_secret(req.get_header_value("Authorization"), "Bearer " + token_)) {
      return send_text(res, 401, "拒绝: 缺少或错误的令牌");
    }
    if (media_type_of(req.get_header_value("Content-Type")) != "application/json") {
      return send_text(res, 403, "拒绝: 请求体必须是 application/json");
    }

    const std::string name = req.matches[1];
    Reply reply;
    std::function<void()> deferred;
    bool known = false;
    {
      // Synchronous commands run one at a time; fetch_quotes is only handed over here
      // and runs below, on this worker, outside the lock.
      std::lock_guard lock(command_mutex_);
      known = dispatch(
          state_, name, req.body, [&reply](Reply r) { reply = std::move(r); },
          [&deferred](std::function<void()> task) { deferred = std::move(task); });
    }
    if (!known) return send_text(res, 400, unknown_command_text(name));
    if (deferred) deferred();
    if (reply.ok) {
      res.status = 200;
      send_owned(res, std::move(reply.body), "application/json");
    } else {
      send_text(res, 400, reply.body);
    }
  }

 private:
  AppState& state_;
  std::string token_;
  std::array<std::string, 2> allowed_hosts_;
  std::array<std::string, 2> allowed_origins_;
  std::mutex command_mutex_;
};

std::expected<std::string, std::string> new_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto random = random_bytes(bytes); !random) return std::unexpected(random.error().message());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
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
  httplib::Server server;
  // A slow quote fetch occupies a worker; keep enough that commands are never starved.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_payload_max_length(kMaxBodyBytes);
  // The server library applies that limit to a declared Content-Length only: a chunked
  // body would be read whole, however large. The page always sends a length, so a body
  // without one is refused before any of it is read.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Transfer-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
    send_text(res, 411, "拒绝: 请求体必须带 Content-Length");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_) return;  // an answer of ours
    if (res.status == 413) {
      send_text(res, 413, "拒绝: 请求体超过 1 MiB");
    } else {
      send_text(res, res.status, "拒绝: HTTP " + std::to_string(res.status));
    }
  });
  server.Get(R"(/.*)",
             [&](const httplib::Request& req, httplib::Response& res) { carrier.serve_page(req, res); });
  server.Post(R"(/invoke/([^/]*))",
              [&](const httplib::Request& req, httplib::Response& res) { carrier.invoke(req, res); });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return report_fatal("运行应用时出错", "无法监听 127.0.0.1:" + std::to_string(options.port));
  carrier.set_port(port);

  // The token goes to whoever started us, in the fragment that browsers never send on.
  std::printf("Moravik: http://127.0.0.1:%d/#token=%s\n", port, token->c_str());
  std::fflush(stdout);
  if (!server.listen_after_bind()) return report_fatal("运行应用时出错", "服务器停止");
  return 0;
}

}  // namespace moravik
