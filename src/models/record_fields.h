// The JSON fields of each record, in the order its keys are written: one table per
// record, which the reader (json_read.cpp) and the writer (json_write.cpp) both follow,
// so that a field added to a record is one row here. A record given as an array lists
// its fields in this order too.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "models/records.h"

namespace moravik {

template <typename Pointer>
struct MemberPointerTraits;
template <typename Class, typename Value>
struct MemberPointerTraits<Value Class::*> {
  using Record = Class;
  using Type = Value;
};

// One field: its key, whether a reader may find it left out, and (as a template argument,
// so that reading and writing it compile to direct member accesses) the member it is.
template <auto Pointer>
struct RecordField {
  using Record = typename MemberPointerTraits<decltype(Pointer)>::Record;
  using Type = typename MemberPointerTraits<decltype(Pointer)>::Type;
  static constexpr auto pointer = Pointer;

  std::string_view key;
  bool required = true;
};

// What a stored entry seals: everything but its place in the list, which its row keeps
// in plain columns (so that a move rewrites no blob).
inline constexpr std::tuple kStockRecordFields{
    RecordField<&Stock::id>{"id"},
    RecordField<&Stock::code>{"code"},
    RecordField<&Stock::name>{"name"},
    RecordField<&Stock::group_name>{"group_name"},
    RecordField<&Stock::cost_price>{"cost_price"},
    RecordField<&Stock::quantity>{"quantity"},
    RecordField<&Stock::notes>{"notes"},
    RecordField<&Stock::created_at>{"created_at"},
    RecordField<&Stock::updated_at>{"updated_at"},
};

// A Stock as the commands answer it. The place comes last, so that the keys before it
// stay where they were; an export written before it had one reads without it.
inline constexpr auto kStockFields =
    std::tuple_cat(kStockRecordFields, std::tuple{
                                           RecordField<&Stock::position>{"position", false},
                                           RecordField<&Stock::pinned>{"pinned", false},
                                       });

// The same entry read in place (StockView): its table mirrors the two above, key for key,
// so that it reads the same bytes and writes the same JSON.
inline constexpr std::tuple kStockViewRecordFields{
    RecordField<&StockView::id>{"id"},
    RecordField<&StockView::code>{"code"},
    RecordField<&StockView::name>{"name"},
    RecordField<&StockView::group_name>{"group_name"},
    RecordField<&StockView::cost_price>{"cost_price"},
    RecordField<&StockView::quantity>{"quantity"},
    RecordField<&StockView::notes>{"notes"},
    RecordField<&StockView::created_at>{"created_at"},
    RecordField<&StockView::updated_at>{"updated_at"},
};
inline constexpr auto kStockViewFields =
    std::tuple_cat(kStockViewRecordFields, std::tuple{
                                               RecordField<&StockView::position>{"position", false},
                                               RecordField<&StockView::pinned>{"pinned", false},
                                           });

// True when two field tables have the same keys in the same order, and each field's type
// is the same or, for a text, a view of one.
template <typename A, typename B>
consteval bool same_fields(const A& a, const B& b) {
  if constexpr (std::tuple_size_v<A> != std::tuple_size_v<B>) {
    return false;
  } else {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto same = []<typename F, typename G>(const F& f, const G& g) {
        using T = typename F::Type;
        using U = typename G::Type;
        constexpr bool types =
            std::is_same_v<T, U> || (std::is_same_v<T, std::string> && std::is_same_v<U, std::string_view>);
        return types && f.key == g.key;
      };
      return (same(std::get<I>(a), std::get<I>(b)) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<A>>{});
  }
}
static_assert(same_fields(kStockRecordFields, kStockViewRecordFields));
static_assert(same_fields(kStockFields, kStockViewFields));

inline constexpr std::tuple kCreateStockRequestFields{
    RecordField<&CreateStockRequest::code>{"code"},
    RecordField<&CreateStockRequest::name>{"name"},
    RecordField<&CreateStockRequest::group_name>{"group_name", false},
    RecordField<&CreateStockRequest::cost_price>{"cost_price", false},
    RecordField<&CreateStockRequest::quantity>{"quantity", false},
    RecordField<&CreateStockRequest::notes>{"notes", false},
    RecordField<&CreateStockRequest::position>{"position", false},
    RecordField<&CreateStockRequest::pinned>{"pinned", false},
};

inline constexpr std::tuple kUpdateStockRequestFields{
    RecordField<&UpdateStockRequest::id>{"id"},
    RecordField<&UpdateStockRequest::code>{"code"},
    RecordField<&UpdateStockRequest::name>{"name"},
    RecordField<&UpdateStockRequest::group_name>{"group_name", false},
    RecordField<&UpdateStockRequest::cost_price>{"cost_price", false},
    RecordField<&UpdateStockRequest::quantity>{"quantity", false},
    RecordField<&UpdateStockRequest::notes>{"notes", false},
};

inline constexpr std::tuple kStockQuoteFields{
    RecordField<&StockQuote::code>{"code"},
    RecordField<&StockQuote::name>{"name"},
    RecordField<&StockQuote::current_price>{"current_price"},
    RecordField<&StockQuote::change>{"change"},
    RecordField<&StockQuote::change_percent>{"change_percent"},
    RecordField<&StockQuote::open>{"open"},
    RecordField<&StockQuote::high>{"high"},
    RecordField<&StockQuote::low>{"low"},
    RecordField<&StockQuote::volume>{"volume"},
    RecordField<&StockQuote::prev_close>{"prev_close"},
    RecordField<&StockQuote::amount>{"amount"},
    RecordField<&StockQuote::date>{"date"},
    RecordField<&StockQuote::time>{"time"},
    RecordField<&StockQuote::status>{"status"},
};

// Written after the order book, each only when the line gave it, so that the keys written
// before these stay as they were.
inline constexpr std::tuple kStockQuoteMarketFields{
    RecordField<&StockQuote::week52_high>{"week52_high", false},
    RecordField<&StockQuote::week52_low>{"week52_low", false},
    RecordField<&StockQuote::market_cap>{"market_cap", false},
    RecordField<&StockQuote::pe_ratio>{"pe_ratio", false},
    RecordField<&StockQuote::extended_price>{"extended_price", false},
    RecordField<&StockQuote::extended_change_percent>{"extended_change_percent", false},
    RecordField<&StockQuote::accumulated_nav>{"accumulated_nav", false},
    RecordField<&StockQuote::error>{"error", false},
};

// What check_alerts reads of a quote: the rest of a StockQuote's keys are ignored.
inline constexpr std::tuple kQuotePriceFields{
    RecordField<&QuotePrice::code>{"code"},
    RecordField<&QuotePrice::current_price>{"current_price", false},
    RecordField<&QuotePrice::change_percent>{"change_percent", false},
};

inline constexpr std::tuple kBookLevelFields{
    RecordField<&BookLevel::price>{"price"},
    RecordField<&BookLevel::volume>{"volume"},
};

inline constexpr std::tuple kKlineBarFields{
    RecordField<&KlineBar::date>{"date"},   RecordField<&KlineBar::open>{"open"},
    RecordField<&KlineBar::high>{"high"},   RecordField<&KlineBar::low>{"low"},
    RecordField<&KlineBar::close>{"close"}, RecordField<&KlineBar::volume>{"volume"},
};

inline constexpr std::tuple kStockSuggestionFields{
    RecordField<&StockSuggestion::code>{"code"},
    RecordField<&StockSuggestion::name>{"name"},
    RecordField<&StockSuggestion::market>{"market"},
};

inline constexpr std::tuple kMinutePointFields{
    RecordField<&MinutePoint::time>{"time"},
    RecordField<&MinutePoint::price>{"price"},
    RecordField<&MinutePoint::avg_price>{"avg_price"},
    RecordField<&MinutePoint::volume>{"volume"},
};

// prev_close is null when the answer carried none.
inline constexpr std::tuple kMinuteSeriesFields{
    RecordField<&MinuteSeries::date>{"date"},
    RecordField<&MinuteSeries::prev_close>{"prev_close"},
    RecordField<&MinuteSeries::points>{"points"},
};

inline constexpr std::tuple kGroupStatFields{
    RecordField<&GroupStat::group_name>{"group_name"},
    RecordField<&GroupStat::stock_count>{"stock_count"},
    RecordField<&GroupStat::total_cost>{"total_cost"},
};

inline constexpr std::tuple kGroupDeletionFields{
    RecordField<&GroupDeletion::moved>{"moved"},
    RecordField<&GroupDeletion::deleted>{"deleted"},
};

inline constexpr std::tuple kDashboardStatsFields{
    RecordField<&DashboardStats::total_stocks>{"total_stocks"},
    RecordField<&DashboardStats::total_groups>{"total_groups"},
    RecordField<&DashboardStats::total_cost>{"total_cost"},
    RecordField<&DashboardStats::group_stats>{"group_stats"},
};

inline constexpr std::tuple kAppSettingsFields{
    RecordField<&AppSettings::auto_lock_minutes>{"auto_lock_minutes"},
    RecordField<&AppSettings::refresh_interval>{"refresh_interval"},
    RecordField<&AppSettings::rise_color>{"rise_color", false},
    RecordField<&AppSettings::watchlist_columns>{"watchlist_columns", false},
};

inline constexpr std::tuple kImportColumnFields{
    RecordField<&ImportColumn::field>{"field"},
    RecordField<&ImportColumn::header>{"header"},
};

inline constexpr std::tuple kImportCountsFields{
    RecordField<&ImportCounts::imported>{"imported"},
    RecordField<&ImportCounts::skipped>{"skipped"},
    RecordField<&ImportCounts::codes_rewritten>{"codes_rewritten"},
    RecordField<&ImportCounts::rows_without_code>{"rows_without_code"},
    RecordField<&ImportCounts::columns>{"columns"},
};

inline constexpr std::tuple kAlertFields{
    RecordField<&Alert::id>{"id"},
    RecordField<&Alert::code>{"code"},
    RecordField<&Alert::kind>{"kind"},
    RecordField<&Alert::threshold>{"threshold"},
    RecordField<&Alert::enabled>{"enabled"},
    RecordField<&Alert::armed>{"armed"},
    RecordField<&Alert::created_at>{"created_at"},
    RecordField<&Alert::last_fired_at>{"last_fired_at"},
};

inline constexpr std::tuple kFiredAlertFields{
    RecordField<&FiredAlert::id>{"id"},
    RecordField<&FiredAlert::code>{"code"},
    RecordField<&FiredAlert::kind>{"kind"},
    RecordField<&FiredAlert::threshold>{"threshold"},
    RecordField<&FiredAlert::current_price>{"current_price"},
    RecordField<&FiredAlert::change_percent>{"change_percent"},
    RecordField<&FiredAlert::fired_at>{"fired_at"},
};

// The alert log as get_alert_log answers it.
inline constexpr std::tuple kAlertLogEntryFields{
    RecordField<&AlertLogEntry::id>{"id"},
    RecordField<&AlertLogEntry::fired_at>{"fired_at"},
    RecordField<&AlertLogEntry::alert_id>{"alert_id"},
    RecordField<&AlertLogEntry::code>{"code"},
    RecordField<&AlertLogEntry::name>{"name"},
    RecordField<&AlertLogEntry::kind>{"kind"},
    RecordField<&AlertLogEntry::threshold>{"threshold"},
    RecordField<&AlertLogEntry::current_price>{"current_price"},
    RecordField<&AlertLogEntry::change_percent>{"change_percent"},
    RecordField<&AlertLogEntry::seen>{"seen"},
};

// What a stored log row seals: the same without `seen`, a plain column of its own, which
// showing the log changes without the key (and the id, kept in the clear as for every
// sealed row).
inline constexpr std::tuple kAlertLogRecordFields{
    RecordField<&AlertLogEntry::id>{"id"},
    RecordField<&AlertLogEntry::fired_at>{"fired_at"},
    RecordField<&AlertLogEntry::alert_id>{"alert_id"},
    RecordField<&AlertLogEntry::code>{"code"},
    RecordField<&AlertLogEntry::name>{"name"},
    RecordField<&AlertLogEntry::kind>{"kind"},
    RecordField<&AlertLogEntry::threshold>{"threshold"},
    RecordField<&AlertLogEntry::current_price>{"current_price"},
    RecordField<&AlertLogEntry::change_percent>{"change_percent"},
};

}  // namespace moravik
