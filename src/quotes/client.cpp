// curl handles of the call's own: calls may run on any number of threads at once and
// share nothing but curl's global state, set up once.
#include "quotes/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace moravik {
namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// curl_global_init is not thread-safe and must run before the first handle.
CURLcode ensure_curl_initialised() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Why a transfer stopped that curl alone cannot tell.
enum class Stop { None, TooLarge, HttpError };

// One GET of a call: its handle, its answer so far, and its own words for a failure.
struct Request {
  std::size_t index = 0;
  EasyHandle handle;
  HeaderList headers;
  ServiceAnswer answer;
  std::size_t max_body_bytes = 0;
  long status = 0;
  Stop stop = Stop::None;
  // Set once the final response's headers are in: a failure after that point is a
  // failure to read the answer, not to make the request.
  bool response_started = false;
  char error_detail[CURL_ERROR_SIZE] = {};
};

// The final status, once its header block is complete; an interim 1xx block is followed
// by the real response and does not count.
void note_final_status(Request& request) {
  long status = 0;
  if (curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200) {
    request.status = status;
    request.response_started = true;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* request = static_cast<Request*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") note_final_status(*request);
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* request = static_cast<Request*>(user);
  const size_t bytes = size * count;
  if (request->status == 0) note_final_status(*request);
  request->response_started = true;
  // An error page is not read: its status says all there is to say.
  if (request->status >= 400) {
    request->stop = Stop::HttpError;
    return 0;  // curl reports CURLE_WRITE_ERROR
  }
  if (bytes > request->max_body_bytes - request->answer.body.size()) {
    request->stop = Stop::TooLarge;
    return 0;
  }
  try {
    request->answer.body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::string with_detail(std::string headline, std::string_view detail) {
  if (detail.empty()) return headline;
  headline += kDetailSeparator;
  headline += detail;
  return headline;
}

// curl's own words for the failure, with the more specific detail it wrote, if any (the
// address and port, the certificate problem).
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0' && text != detail) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

std::string too_large_text(std::size_t limit) {
  if (limit >= (std::size_t{1} << 20) && limit % (std::size_t{1} << 20) == 0) {
    return "行情数据过大 (超过 " + std::to_string(limit >> 20) + " MiB)";
  }
  return "行情数据过大 (超过 " + std::to_string(limit) + " 字节)";
}

// The headline a user can act on, for the failures that have one.
const char* headline_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "无法连接行情服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "行情服务器响应超时";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return "与行情服务器的安全连接失败";
    default:
      return nullptr;
  }
}

AppError failure_of(const Request& request, CURLcode code) {
  if (request.stop == Stop::HttpError) {
    return AppError::network("行情服务器返回错误 (HTTP " + std::to_string(request.status) + ")");
  }
  if (request.stop == Stop::TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return AppError::network(too_large_text(request.max_body_bytes));
  }
  const std::string detail = describe(code, request.error_detail);
  if (const char* headline = headline_of(code)) return AppError::network(with_detail(headline, detail));
  return AppError::network(with_detail(request.response_started ? "读取失败" : "请求失败", detail));
}

AppError failed_before_sending(CURLcode code) {
  return AppError::network(with_detail("请求失败", curl_easy_strerror(code)));
}

template <typename T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// Prepares one GET. A failure, in the call's words, when curl refuses an option (an
// address that does not parse is only found when sending).
Result<void> configure(Request& request, const std::string& url, const std::string& referer,
                       const ServiceOptions& options) {
  request.handle.reset(curl_easy_init());
  if (!request.handle) return fail(failed_before_sending(CURLE_FAILED_INIT));
  CURL* const curl = request.handle.get();
  if (!referer.empty()) {
    request.headers.reset(curl_slist_append(nullptr, referer.c_str()));
    if (!request.headers) return fail(failed_before_sending(CURLE_OUT_OF_MEMORY));
  }
  request.max_body_bytes = options.max_body_bytes;
  const bool configured =
      set(curl, CURLOPT_ERRORBUFFER, request.error_detail) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
      set(curl, CURLOPT_URL, url.c_str()) && set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(curl, CURLOPT_HTTPGET, 1L) && set(curl, CURLOPT_HTTPHEADER, request.headers.get()) &&
      set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) &&
      set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())) &&
      // A declared length past the cap is refused before the body starts.
      set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes)) &&
      set(curl, CURLOPT_WRITEFUNCTION, on_body) && set(curl, CURLOPT_WRITEDATA, &request) &&
      set(curl, CURLOPT_HEADERFUNCTION, on_header) && set(curl, CURLOPT_HEADERDATA, &request) &&
      (options.ca_file.empty() || set(curl, CURLOPT_CAINFO, options.ca_file.c_str()));
  if (!configured) {
    return fail(AppError::network(with_detail("请求失败", request.error_detail[0] != '\0'
                                                              ? request.error_detail
                                                              : curl_easy_strerror(CURLE_FAILED_INIT))));
  }
  return {};
}

// The transfers in the multi handle; removes each from it when dropped, so that no path
// out of the loop leaves a handle behind.
class InFlight {
 public:
  explicit InFlight(CURLM* multi) : multi_(multi) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    for (auto& request : requests_) curl_multi_remove_handle(multi_, request->handle.get());
  }

  Result<void> add(std::unique_ptr<Request> request) {
    if (const CURLMcode code = curl_multi_add_handle(multi_, request->handle.get()); code != CURLM_OK) {
      return fail(AppError::network(with_detail("请求失败", curl_multi_strerror(code))));
    }
    requests_.push_back(std::move(request));
    return {};
  }

  std::unique_ptr<Request> take(CURL* handle) {
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if ((*it)->handle.get() != handle) continue;
      curl_multi_remove_handle(multi_, handle);
      std::unique_ptr<Request> request = std::move(*it);
      requests_.erase(it);
      return request;
    }
    return nullptr;
  }

  std::size_t size() const { return requests_.size(); }

 private:
  CURLM* multi_;
  std::vector<std::unique_ptr<Request>> requests_;
};

}  // namespace

Result<void> get_each(std::span<const std::string> urls, const ServiceOptions& options,
                      const AnswerSink& take) {
  if (urls.empty()) return {};
  if (const CURLcode init = ensure_curl_initialised(); init != CURLE_OK) {
    return fail(failed_before_sending(init));
  }
  MultiHandle multi(curl_multi_init());
  if (!multi) return fail(failed_before_sending(CURLE_OUT_OF_MEMORY));
  // Connections finished with stay open for the next request of the call; no more of
  // them than can be in use at once.
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kConnectionsPerCall));

  const std::string referer = options.referrer.empty() ? std::string() : "Referer: " + options.referrer;
  InFlight in_flight(multi.get());
  std::size_t next = 0;
  // Keeps kConnectionsPerCall requests in flight while any are left to send.
  const auto fill = [&]() -> Result<void> {
    for (; next < urls.size() && in_flight.size() < kConnectionsPerCall; ++next) {
      auto request = std::make_unique<Request>();
      request->index = next;
      if (auto configured = configure(*request, urls[next], referer, options); !configured) return configured;
      if (auto added = in_flight.add(std::move(request)); !added) return added;
    }
    return {};
  };
  if (auto filled = fill(); !filled) return filled;

  while (in_flight.size() > 0) {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      return fail(AppError::network(with_detail("请求失败", curl_multi_strerror(code))));
    }
    bool finished_any = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      std::unique_ptr<Request> request = in_flight.take(message->easy_handle);
      if (!request) continue;
      finished_any = true;
      if (result != CURLE_OK) return fail(failure_of(*request, result));
      if (request->status >= 400) {
        // An error status with no body never reached on_body.
        request->stop = Stop::HttpError;
        return fail(failure_of(*request, result));
      }
      const char* content_type = nullptr;
      if (curl_easy_getinfo(request->handle.get(), CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
          content_type != nullptr) {
        request->answer.content_type = content_type;
      }
      if (auto taken = take(request->index, std::move(request->answer)); !taken) return taken;
    }
    if (finished_any) {
      if (auto filled = fill(); !filled) return filled;
      continue;  // the new requests start at the next perform
    }
    if (in_flight.size() > 0) {
      if (const CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr); code != CURLM_OK) {
        return fail(AppError::network(with_detail("请求失败", curl_multi_strerror(code))));
      }
    }
  }
  return {};
}

Result<ServiceAnswer> get_one(const std::string& url, const ServiceOptions& options) {
  ServiceAnswer answer;
  auto done =
      get_each(std::span(&url, 1), options, [&answer](std::size_t, ServiceAnswer received) -> Result<void> {
        answer = std::move(received);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return answer;
}

AppError unrecognised_answer() {
  return AppError::network(std::string(kUnrecognisedQuoteLine));
}

}  // namespace moravik
