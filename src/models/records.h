// The plain records that cross the command boundary. Field names are the JSON keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravik {

// The group of an entry made without one.
inline constexpr std::string_view kDefaultGroupName = "自选";

// The user's own order of the list: pinned entries first, then by position; equal
// positions keep the list's order (group, then code). A position is kept in the clear,
// beside the sealed record: where a row stands says nothing the user typed.
inline constexpr std::int64_t kMaxPosition = (std::int64_t{1} << 53) - 1;  // the page's exact integers
// What an imported entry without a position of its own carries until the import places
// it after the others.
inline constexpr std::int64_t kUnplacedPosition = -1;

struct Stock {
  std::string id;
  std::string code;
  std::string name;
  std::string group_name;
  double cost_price = 0.0;
  std::int32_t quantity = 0;
  std::string notes;
  std::string created_at;
  std::string updated_at;
  std::int64_t position = 0;
  bool pinned = false;
  bool operator==(const Stock&) const = default;
};

// An entry read in place, for answering a long list without building a Stock of each:
// the same fields, the texts viewing the opened record bytes that its reader keeps.
struct StockView {
  std::string_view id;
  std::string_view code;
  std::string_view name;
  std::string_view group_name;
  double cost_price = 0.0;
  std::int32_t quantity = 0;
  std::string_view notes;
  std::string_view created_at;
  std::string_view updated_at;
  std::int64_t position = 0;
  bool pinned = false;
};

// Optional fields stay absent here; the defaults are applied when the entry is stored.
// Without a position a new entry goes to the bottom of the list; one is given back to
// an entry whose delete is undone.
struct CreateStockRequest {
  std::string code;
  std::string name;
  std::optional<std::string> group_name;
  std::optional<double> cost_price;
  std::optional<std::int32_t> quantity;
  std::optional<std::string> notes;
  std::optional<std::int64_t> position;
  std::optional<bool> pinned;
  bool operator==(const CreateStockRequest&) const = default;
};

struct UpdateStockRequest {
  std::string id;
  std::string code;
  std::string name;
  std::optional<std::string> group_name;
  std::optional<double> cost_price;
  std::optional<std::int32_t> quantity;
  std::optional<std::string> notes;
  bool operator==(const UpdateStockRequest&) const = default;
};

// One level of the order book: a price and the shares bid or offered at it.
struct BookLevel {
  double price = 0.0;
  double volume = 0.0;
  bool operator==(const BookLevel&) const = default;
};

struct StockQuote {
  std::string code;
  std::string name;
  double current_price = 0.0;
  double change = 0.0;
  double change_percent = 0.0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double volume = 0.0;
  // The reference price the change is measured against (the previous close).
  double prev_close = 0.0;
  // Turnover of the day in the market's currency (yuan for A-shares; none for US lines).
  double amount = 0.0;
  // As the service writes them ("2024-05-10", "15:00:03", "00"); empty when the line
  // has no such field. A status other than "" and "00" means trading is suspended.
  std::string date;
  std::string time;
  std::string status;
  // The five best bids (买一 first) and asks (卖一 first), volumes in shares. Held in
  // place rather than in vectors: a long watchlist's answer is parsed on every refresh.
  // `book_levels` is 5 when the line carried the book, 0 when it did not (both lists
  // are then written as empty).
  std::array<BookLevel, 5> bids{};
  std::array<BookLevel, 5> asks{};
  std::uint8_t book_levels = 0;
  // Figures only some markets give (0 where a line has none): the 52-week range (Hong
  // Kong, US), market value, P/E and the extended-hours price and change (US), the
  // accumulated net value of a fund.
  double week52_high = 0.0;
  double week52_low = 0.0;
  double market_cap = 0.0;
  double pe_ratio = 0.0;
  double extended_price = 0.0;
  double extended_change_percent = 0.0;
  double accumulated_nav = 0.0;
  // Set, and every figure left at 0, when the code's line could not be read.
  std::string error{};
  bool operator==(const StockQuote&) const = default;
};

// One candle of a K-line chart; volume in 手 (lots of 100 shares), as the chart service
// gives it. `date` is "YYYY-MM-DD": the trading day, or the last trading day of the
// week or month.
struct KlineBar {
  std::string date;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;
  bool operator==(const KlineBar&) const = default;
};

// One minute of the intraday chart: the last price of the minute, the average price of
// the day so far, and the minute's own volume in 手.
struct MinutePoint {
  std::string time;  // "09:30"
  double price = 0.0;
  double avg_price = 0.0;
  double volume = 0.0;
  bool operator==(const MinutePoint&) const = default;
};

struct MinuteSeries {
  std::string date;  // "YYYY-MM-DD"
  // The close the day's change is measured against, when the answer carried one.
  std::optional<double> prev_close;
  std::vector<MinutePoint> points;
  bool operator==(const MinuteSeries&) const = default;
};

// A stock the suggestion service matched to what a user typed: the code in the form the
// watchlist stores it ("sh600519", "hk00700", "gb_aapl", "f_000001"), its name, and its
// market ("A股", "基金", "港股" or "美股").
struct StockSuggestion {
  std::string code;
  std::string name;
  std::string market;
  bool operator==(const StockSuggestion&) const = default;
};

struct GroupStat {
  std::string group_name;
  std::int64_t stock_count = 0;
  double total_cost = 0.0;
  bool operator==(const GroupStat&) const = default;
};

// What delete_group did with the group's entries.
struct GroupDeletion {
  std::int64_t moved = 0;    // into 自选
  std::int64_t deleted = 0;  // with their alerts, where no other entry keeps the code
  bool operator==(const GroupDeletion&) const = default;
};

struct DashboardStats {
  std::int64_t total_stocks = 0;
  std::int64_t total_groups = 0;
  double total_cost = 0.0;
  std::vector<GroupStat> group_stats;
  bool operator==(const DashboardStats&) const = default;
};

// "replace" puts a document's entries in place of every stored one; "merge" adds those
// not yet stored.
enum class ImportMode { Merge, Replace };

// A column of an imported CSV and the Stock field it was read into.
struct ImportColumn {
  std::string field;   // "code", "name", "group_name", "cost_price", "quantity" or "notes"
  std::string header;  // the header as the file writes it, e.g. "证券代码"
  bool operator==(const ImportColumn&) const = default;
};

// What an import wrote, or would write: entries inserted and entries left out because an
// equal one was already stored; and what reading the document found: codes stored in
// another form than written, a CSV's rows without a code (totals lines), and the columns
// of a CSV in file order (none for a JSON document).
struct ImportCounts {
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  std::int64_t codes_rewritten = 0;
  std::int64_t rows_without_code = 0;
  std::vector<ImportColumn> columns;
  bool operator==(const ImportCounts&) const = default;
};

// A price alert on one code. `kind` is one of kAlertKinds (commands/commands.h); the
// threshold is a price in yuan, or for the change kinds a change of the day in percent.
// An armed alert fires when its condition becomes true; firing disarms it, and it arms
// again once a later check finds the condition false.
struct Alert {
  std::string id;
  std::string code;
  std::string kind;
  double threshold = 0.0;
  bool enabled = true;
  bool armed = true;
  std::string created_at;
  std::optional<std::string> last_fired_at;  // null until it first fires
  bool operator==(const Alert&) const = default;
};

// What check_alerts is given of each quote: a price of 0 means not traded today, and an
// absent figure stands for one the service did not give.
struct QuotePrice {
  std::string code;
  std::optional<double> current_price;
  std::optional<double> change_percent;
  bool operator==(const QuotePrice&) const = default;
};

// One alert that fired at a check, with the figures that made it fire.
struct FiredAlert {
  std::string id;
  std::string code;
  std::string kind;
  double threshold = 0.0;
  double current_price = 0.0;
  double change_percent = 0.0;
  std::string fired_at;
  bool operator==(const FiredAlert&) const = default;
};

// One firing kept in the alert log. `id` orders the log (a later firing has a higher
// one); `name` is the entry's name when it fired, empty when no entry had the code then.
// `seen` is set once the log has been shown with this firing in it.
struct AlertLogEntry {
  std::int64_t id = 0;
  std::string fired_at;
  std::string alert_id;
  std::string code;
  std::string name;
  std::string kind;
  double threshold = 0.0;
  double current_price = 0.0;
  double change_percent = 0.0;
  bool seen = false;
  bool operator==(const AlertLogEntry&) const = default;
};

struct AppSettings {
  std::int32_t auto_lock_minutes = 5;
  std::int32_t refresh_interval = 30;
  // "red": red for a rise, green for a fall (the usual convention here); "green": the
  // other way round.
  std::string rise_color = "red";
  // The watchlist's optional columns in the order shown, as keys joined by commas; empty
  // for the page's default set.
  std::string watchlist_columns{};
  bool operator==(const AppSettings&) const = default;
};

}  // namespace moravik
