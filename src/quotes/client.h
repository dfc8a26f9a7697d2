// The one way Moravik asks a market-data service: HTTP GETs with a referrer, time-outs, a
// cap on each answer's body and a bound on the connections one call opens, whose failures
// are short Chinese texts of the Network kind. Quotes, and any other service added later,
// go through here; their hosts and paths are listed in one place below.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace moravik {

// Every address the program asks. Tests aim a call elsewhere through its base address.
inline constexpr std::string_view kQuoteBaseUrl = "https://hq.sinajs.cn";
inline constexpr std::string_view kQuoteListPath = "/list=";
inline constexpr std::string_view kQuoteReferrer = "https://finance.sina.com.cn";
inline constexpr std::string_view kChartBaseUrl = "https://web.ifzq.gtimg.cn";
// K-lines: `?param=CODE,PERIOD,,,COUNT,ADJUST`; intraday minutes: `?code=CODE`.
inline constexpr std::string_view kKlinePath = "/appstock/app/fqkline/get";
// Hong Kong K-lines, the same parameters and answer.
inline constexpr std::string_view kHongKongKlinePath = "/appstock/app/hkfqkline/get";
inline constexpr std::string_view kMinutesPath = "/appstock/app/minute/query";
inline constexpr std::string_view kSuggestBaseUrl = "https://suggest3.sinajs.cn";
// Stock suggestions for what a user typed: the key follows, percent-encoded. The types
// asked are every market the service knows (A-shares, funds, Hong Kong, US).
inline constexpr std::string_view kSuggestPath =
    "/suggest/type=11,12,13,14,15,21,22,23,24,25,26,31,33,41&key=";

// The largest answer body read. 500 codes' worth of quote lines is about 130 KiB; 4 MiB
// leaves room for thirty times that and still keeps a hostile service from filling memory.
// Past it the transfer stops; the rest is never read.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;

// How many connections one call keeps open at once, however many addresses it asks.
inline constexpr std::size_t kConnectionsPerCall = 8;

// Between the headline of a failure text and curl's own words for it, which the page may
// show smaller: "网络错误: 无法连接行情服务器 · 详情: Couldn't connect to server (...)".
inline constexpr std::string_view kDetailSeparator = " · 详情: ";

struct ServiceOptions {
  // Sent as the Referer header; empty sends none.
  std::string referrer{kQuoteReferrer};
  // A dead or stalled service must not leave a refresh hanging for ever. The total
  // counts for each request from the moment it is sent.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
  // Certificate authorities to trust instead of the system store; empty means the system
  // store. Only tests aim this at their own authority.
  std::string ca_file;
  std::size_t max_body_bytes = kMaxAnswerBytes;
};

struct ServiceAnswer {
  std::string content_type;  // as the service sent it, empty when absent
  std::string body;          // at most max_body_bytes
};

// Receives the answer to urls[index]. An error it returns ends the whole call with it.
using AnswerSink = std::function<Result<void>(std::size_t index, ServiceAnswer answer)>;

// GETs every address, at most kConnectionsPerCall at once, and hands each answer to `take`
// as it arrives (so at most that many bodies are held at a time). A status of 400 or more
// is a failure; so is any request failing. The first failure ends the call: what is still
// in flight is dropped and nothing more is sent. Texts, after "网络错误: ":
// "无法连接行情服务器", "行情服务器响应超时", "与行情服务器的安全连接失败",
// "行情服务器返回错误 (HTTP N)", "行情数据过大 (超过 4 MiB)", else "请求失败" (no answer
// came) or "读取失败" (an answer broke off); curl's words follow kDetailSeparator.
Result<void> get_each(std::span<const std::string> urls, const ServiceOptions& options,
                      const AnswerSink& take);

// One GET under the same rules.
Result<ServiceAnswer> get_one(const std::string& url, const ServiceOptions& options);

// The failure for an answer that holds none of the text the service speaks (an HTML page,
// an empty body): "网络错误: 行情数据格式无法识别".
AppError unrecognised_answer();

// The error a single quote carries when its line does not fit its market's layout.
inline constexpr std::string_view kUnrecognisedQuoteLine = "行情数据格式无法识别";

}  // namespace moravik
