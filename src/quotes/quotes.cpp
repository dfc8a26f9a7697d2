// One GET per call for up to kMaxCodesPerRequest codes, more for a longer list, with
// curl handles of its own: calls may run on any number of threads at once and share
// nothing but curl's global state, set up once.
#include "quotes/quotes.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>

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

// curl_global_init is not thread-safe and must run before the first handle.
CURLcode ensure_curl_initialised() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  // Set once the final response's headers are in: a failure after that point is a
  // failure to read the answer, not to make the request.
  bool response_started = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->response_started = true;
  try {
    transfer->body.append(data, size * count);
  } catch (...) {
    return 0;  // curl reports CURLE_WRITE_ERROR
  }
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    // An interim 1xx block is followed by the real response; only a final one counts.
    if (curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200) {
      transfer->response_started = true;
    }
  }
  return size * count;
}

// curl's own words for the failure, with the more specific detail it wrote, if any
// (the address and port, the certificate problem).
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0' && text != detail) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

AppError request_failed(const std::string& description) {
  return AppError::network("请求失败: " + description);
}

template <typename T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// One request of a fetch: its handle, its answer, and its own words for a failure.
struct Request {
  EasyHandle handle;
  HeaderList headers;
  Transfer transfer;
  char error_detail[CURL_ERROR_SIZE] = {};
  CURLcode result = CURLE_OK;
};

constexpr bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The path the service reads the codes from. A code is the user's text: every byte
// that could end the path, start a query or a fragment, or climb a folder is escaped,
// so that each code reaches the service whole and as one code.
std::string list_url(const QuoteSource& source, std::span<const std::string> codes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = source.base_url + "/list=";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) url += ',';
    for (char c : codes[i]) {
      if (is_unreserved(c)) {
        url += c;
      } else {
        const auto byte = static_cast<unsigned char>(c);
        url += '%';
        url += kHex[byte >> 4];
        url += kHex[byte & 0x0F];
      }
    }
  }
  return url;
}

// Prepares one GET. False, with the detail in the request, when curl refuses an option.
bool configure(Request& request, const std::string& url, const std::string& referer,
               const QuoteSource& source) {
  request.handle.reset(curl_easy_init());
  if (!request.handle) {
    request.result = CURLE_FAILED_INIT;
    return false;
  }
  CURL* const curl = request.handle.get();
  request.headers.reset(curl_slist_append(nullptr, referer.c_str()));
  if (!request.headers) {
    request.result = CURLE_OUT_OF_MEMORY;
    return false;
  }
  request.transfer.handle = curl;
  // The status is deliberately not examined (no CURLOPT_FAILONERROR): an error page is
  // parsed like any answer and simply holds no quote.
  const bool configured =
      set(curl, CURLOPT_ERRORBUFFER, request.error_detail) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
      set(curl, CURLOPT_URL, url.c_str()) && set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(curl, CURLOPT_HTTPGET, 1L) && set(curl, CURLOPT_HTTPHEADER, request.headers.get()) &&
      set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source.connect_timeout.count())) &&
      set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(source.total_timeout.count())) &&
      set(curl, CURLOPT_WRITEFUNCTION, on_body) && set(curl, CURLOPT_WRITEDATA, &request.transfer) &&
      set(curl, CURLOPT_HEADERFUNCTION, on_header) && set(curl, CURLOPT_HEADERDATA, &request.transfer) &&
      (source.ca_file.empty() || set(curl, CURLOPT_CAINFO, source.ca_file.c_str()));
  if (!configured) request.result = CURLE_FAILED_INIT;
  return configured;
}

AppError failure_of(const Request& request) {
  const char* detail = request.error_detail;
  if (!request.handle || request.result == CURLE_OUT_OF_MEMORY || request.result == CURLE_FAILED_INIT) {
    return request_failed(detail[0] != '\0' ? detail : curl_easy_strerror(request.result));
  }
  const std::string description = describe(request.result, detail);
  if (request.transfer.response_started) return AppError::network("读取失败: " + description);
  return request_failed(description);
}

// Runs every request at once and waits for the last. False when the multi interface
// itself fails; each request's own outcome is in its `result`.
bool perform_all(std::vector<std::unique_ptr<Request>>& requests, std::string& failure) {
  MultiHandle multi(curl_multi_init());
  if (!multi) {
    failure = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return false;
  }
  for (auto& request : requests) {
    if (const CURLMcode code = curl_multi_add_handle(multi.get(), request->handle.get()); code != CURLM_OK) {
      failure = curl_multi_strerror(code);
      for (auto& added : requests) curl_multi_remove_handle(multi.get(), added->handle.get());
      return false;
    }
  }
  int running = 1;
  CURLMcode code = CURLM_OK;
  while (running > 0 && code == CURLM_OK) {
    code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running > 0) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    for (auto& request : requests) {
      if (request->handle.get() == message->easy_handle) request->result = message->data.result;
    }
  }
  for (auto& request : requests) curl_multi_remove_handle(multi.get(), request->handle.get());
  if (code != CURLM_OK) {
    failure = curl_multi_strerror(code);
    return false;
  }
  return true;
}

}  // namespace

Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes,
                                                  const QuoteSource& source) {
  if (codes.empty()) return std::vector<StockQuote>{};
  if (const CURLcode init = ensure_curl_initialised(); init != CURLE_OK) {
    return fail(request_failed(curl_easy_strerror(init)));
  }

  // A long watchlist goes as several requests of a bounded length, sent at once; their
  // answers are merged in the order of the codes.
  const std::string referer = "Referer: " + source.referrer;
  std::vector<std::unique_ptr<Request>> requests;
  const std::span<const std::string> all(codes);
  for (std::size_t first = 0; first < codes.size(); first += kMaxCodesPerRequest) {
    auto request = std::make_unique<Request>();
    const std::size_t count = std::min(kMaxCodesPerRequest, codes.size() - first);
    if (!configure(*request, list_url(source, all.subspan(first, count)), referer, source)) {
      return fail(failure_of(*request));
    }
    requests.push_back(std::move(request));
  }

  if (std::string failure; !perform_all(requests, failure)) return fail(request_failed(failure));

  std::vector<StockQuote> quotes;
  for (const auto& request : requests) {
    if (request->result != CURLE_OK) return fail(failure_of(*request));
    const char* content_type = nullptr;
    if (curl_easy_getinfo(request->handle.get(), CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK) {
      content_type = nullptr;
    }
    auto parsed =
        parse_quote_text(decode_body(request->transfer.body, content_type != nullptr ? content_type : ""));
    quotes.insert(quotes.end(), std::make_move_iterator(parsed.begin()),
                  std::make_move_iterator(parsed.end()));
  }
  return quotes;
}

}  // namespace moravik
