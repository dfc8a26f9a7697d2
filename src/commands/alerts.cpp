// Price alerts: what a kind means and when an alert fires. The database keeps them and
// runs each check in one transaction.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "commands/commands.h"

namespace moravik {

namespace {

// The match is exact and case-sensitive. Only create_alert asks, so a stored alert of a kind
// outside kAlertKinds can still be read, updated and checked.
bool is_alert_kind(std::string_view kind) {
  return std::ranges::find(kAlertKinds, kind) != std::ranges::end(kAlertKinds);
}

bool is_price_kind(std::string_view kind) {
  return kind.starts_with("price_");
}

// Shared by create_alert and update_alert, so an edit cannot store a threshold that creation would
// refuse. A change threshold may be zero or negative: -5 passes for change_below but is refused
// for price_below.
Result<void> check_threshold(std::string_view kind, double threshold) {
  if (!std::isfinite(threshold)) return fail(AppError::alert_refused("阈值必须是有限的数字"));
  if (is_price_kind(kind) && !(threshold > 0.0)) return fail(AppError::alert_refused("价格阈值必须大于 0"));
  return {};
}

// Whether the alert's condition holds for the quote; nothing when the quote cannot say
// (no trade today, a figure missing), so that such a quote neither fires nor re-arms.
std::optional<bool> condition_holds(const Alert& alert, const QuotePrice& quote) {
  const double price = quote.current_price.value_or(0.0);
  // Comes before the kinds are told apart, so a change alert also needs a usable price: a quote at
  // 0 with a change of -5 decides nothing.
  if (!std::isfinite(price) || price <= 0.0) return std::nullopt;
  if (alert.kind == "price_above") return price >= alert.threshold;
  if (alert.kind == "price_below") return price <= alert.threshold;
  if (!quote.change_percent || !std::isfinite(*quote.change_percent)) return std::nullopt;
  if (alert.kind == "change_above") return *quote.change_percent >= alert.threshold;
  if (alert.kind == "change_below") return *quote.change_percent <= alert.threshold;
  return std::nullopt;  // a kind of a newer build: left to it
}

}  // namespace

Result<std::vector<Alert>> get_alerts(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().get_alerts(keys->sealer);
}

Result<Alert> create_alert(AppState& state, std::string_view code, std::string_view kind, double threshold) {
  if (!is_alert_kind(kind)) return fail(AppError::alert_refused("未知的提醒类型 " + std::string(kind)));
  RETURN_IF_ERROR(check_threshold(kind, threshold));
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().create_alert(keys->sealer, code, kind, threshold);
}

Result<void> update_alert(AppState& state, std::string_view id, double threshold, bool enabled) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  // The caller gives only an id, and the threshold's rule depends on the kind, so the stored alert
  // is read first.
  ASSIGN_OR_RETURN(const Alert alert, state.database().get_alert(keys->sealer, id));
  RETURN_IF_ERROR(check_threshold(alert.kind, threshold));
  return state.database().update_alert(keys->sealer, id, threshold, enabled);
}

Result<void> delete_alert(AppState& state, std::string_view id) {
  return state.database().delete_alert(id);
}

Result<std::vector<FiredAlert>> check_alerts(AppState& state, const std::vector<QuotePrice>& quotes) {
  // Keys and pointers refer into `quotes` without copying, so the map must not outlive that
  // vector; the loop below binds by reference for the same reason.
  std::unordered_map<std::string_view, const QuotePrice*> by_code;
  by_code.reserve(quotes.size());
  for (const QuotePrice& quote : quotes) by_code.emplace(quote.code, &quote);  // the first one stays

  ASSIGN_OR_RETURN(const auto keys, state.keys());
  const std::string now = rfc3339_utc_now();
  std::vector<FiredAlert> fired;
  // The callback answers true exactly when it has changed the alert. It fills `fired` during the
  // scan, and the same vector is the call's last argument; if the call fails, the list is dropped
  // and only the error is returned.
  RETURN_IF_ERROR(state.database().check_enabled_alerts(
      keys->sealer,
      [&](Alert& alert) {
        const auto quote = by_code.find(alert.code);
        if (quote == by_code.end()) return false;
        const std::optional<bool> holds = condition_holds(alert, *quote->second);
        if (!holds) return false;
        // Fires on the crossing, not on each refresh. An armed price_above at 10 seeing 9.8, 10.0,
        // 10.5, 9.9, 10.1 fires at 10.0, stays silent at 10.5, re-arms at 9.9 and fires again at
        // 10.1.
        if (*holds && alert.armed) {
          alert.armed = false;
          alert.last_fired_at = now;
          // A price alert can fire without a change figure, which is then reported as NaN.
          fired.push_back(FiredAlert{alert.id, alert.code, alert.kind, alert.threshold,
                                     quote->second->current_price.value_or(0.0),
                                     quote->second->change_percent.value_or(std::nan("")), now});
          return true;
        }
        if (!*holds && !alert.armed) {
          alert.armed = true;
          return true;
        }
        return false;
      },
      fired));
  return fired;
}

Result<std::vector<AlertLogEntry>> get_alert_log(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().get_alert_log(keys->sealer);
}

Result<void> mark_alert_log_seen(AppState& state, double through) {
  // The range is tested before the cast below, since converting NaN or an out-of-range double to
  // an integer is undefined. The upper bound is 2^53, up to which a double holds every whole
  // number exactly; 2.5 fails the floor test.
  if (!std::isfinite(through) || through < 0 || through > 9007199254740992.0 ||
      std::floor(through) != through) {
    return fail(AppError::alert_refused("提醒记录编号必须是非负整数"));
  }
  return state.database().mark_alert_log_seen(static_cast<std::int64_t>(through));
}

}  // namespace moravik
