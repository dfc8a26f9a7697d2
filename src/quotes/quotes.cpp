// One GET per call for all codes, with its own curl handle: calls may run on any number
// of threads at once and share nothing but curl's global state, set up once.
#include "quotes/quotes.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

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

}  // namespace

Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes,
                                                  const QuoteSource& source) {
  if (codes.empty()) return std::vector<StockQuote>{};

  // The codes go into the path as the user stored them; the service reads them there.
  std::string url = source.base_url + "/list=";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) url += ',';
    url += codes[i];
  }

  if (const CURLcode init = ensure_curl_initialised(); init != CURLE_OK) {
    return fail(request_failed(curl_easy_strerror(init)));
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) return fail(request_failed(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* const curl = handle.get();

  const std::string referer = "Referer: " + source.referrer;
  HeaderList headers(curl_slist_append(nullptr, referer.c_str()));
  if (!headers) return fail(request_failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

  Transfer transfer;
  transfer.handle = curl;
  char error_detail[CURL_ERROR_SIZE] = {};

  // The status is deliberately not examined (no CURLOPT_FAILONERROR): an error page is
  // parsed like any answer and simply holds no quote.
  const bool configured =
      set(curl, CURLOPT_ERRORBUFFER, error_detail) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
      set(curl, CURLOPT_URL, url.c_str()) && set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(curl, CURLOPT_HTTPGET, 1L) && set(curl, CURLOPT_HTTPHEADER, headers.get()) &&
      set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source.connect_timeout.count())) &&
      set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(source.total_timeout.count())) &&
      set(curl, CURLOPT_WRITEFUNCTION, on_body) && set(curl, CURLOPT_WRITEDATA, &transfer) &&
      set(curl, CURLOPT_HEADERFUNCTION, on_header) && set(curl, CURLOPT_HEADERDATA, &transfer) &&
      (source.ca_file.empty() || set(curl, CURLOPT_CAINFO, source.ca_file.c_str()));
  if (!configured) {
    return fail(
        request_failed(error_detail[0] != '\0' ? error_detail : curl_easy_strerror(CURLE_FAILED_INIT)));
  }

  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
    const std::string description = describe(code, error_detail);
    if (transfer.response_started) return fail(AppError::network("读取失败: " + description));
    return fail(request_failed(description));
  }

  const char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK) content_type = nullptr;
  return parse_quote_text(decode_body(transfer.body, content_type != nullptr ? content_type : ""));
}

}  // namespace moravik
