// AppState and one function per command. Commands know nothing of how they were
// invoked; the dispatcher (dispatch.h) reads their arguments, applies the lock guard
// from its table and writes their answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/folder_lock.h"
#include "commands/activity.h"
#include "crypto/record_seal.h"
#include "crypto/secret.h"
#include "db/database.h"
#include "models/records.h"
#include "quotes/charts.h"
#include "quotes/suggest.h"

namespace moravik {

// What an unlock puts in the slot: the data key and the sealer, which holds the two keys
// derived from it. Wiped as one when the last command using it lets go.
struct UnlockedKeys {
  SecretBytes data_key;
  RecordSealer sealer;
};

// The one shared backend object: the database and the data-key slot, each behind a
// mutex of its own. No code holds both mutexes at once.
class AppState {
 public:
  explicit AppState(std::unique_ptr<Database> database) : database_(std::move(database)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Database& database() { return *database_; }
  // When the user last sent a command; the backend's idle lock reads it.
  ActivityClock& activity() { return activity_; }

  // The slot's mutex is held only to read, fill or empty the slot.
  // The data folder's lock, held until this state is gone: declared first, so it is
  // released only after the database has been closed.
  void hold_folder_lock(FolderLock lock) { folder_lock_ = std::move(lock); }

  // Derives the sealer from an opened data key, seals the database's rows if they are
  // still plain (Database::seal_stored_rows), then fills the slot. A failure leaves the
  // slot as it was.
  Result<void> open_vault(SecretBytes data_key);
  // A command that began while unlocked keeps the keys it took until it ends, even if a
  // lock empties the slot meanwhile; AppLocked when the slot is empty.
  Result<std::shared_ptr<const UnlockedKeys>> keys() const;
  void empty_slot();
  bool slot_filled() const;

 private:
  FolderLock folder_lock_;
  std::unique_ptr<Database> database_;
  mutable std::mutex slot_mutex_;
  void fill_slot(std::shared_ptr<const UnlockedKeys> keys);

  std::shared_ptr<const UnlockedKeys> slot_;
  ActivityClock activity_;
};

// Vault.
Result<bool> check_has_master_password(AppState& state);
Result<void> setup_master_password(AppState& state, std::string_view password);
// The first unlock of a database whose rows are still plain seals them all (and a set-up
// does the same for a new file): see Database::seal_stored_rows.
Result<void> unlock(AppState& state, std::string_view password);
// Checks the old password as unlock does (MasterPasswordWrong, at the same cost), then
// seals the same data key under a key from the new password with a new salt, and stores
// the new verifier and sealed key in one write. No entry is rewritten.
Result<void> change_master_password(AppState& state, std::string_view old_password,
                                    std::string_view new_password);
void lock(AppState& state);
bool is_unlocked(AppState& state);
// The backend's own idle lock: locks when the user has sent no command for
// `auto_lock_minutes` minutes (below 1: never). Answers whether it locked just now.
bool lock_if_idle(AppState& state);

// The most entries a watchlist holds, whether added one by one or imported: an export of
// that many fits the import's message limit, so every backup can be restored, and the
// list stays quick to show.
inline constexpr std::int64_t kMaxStocks = 100000;

// Watchlist and data. Whether a command needs the unlocked state is the dispatcher's
// table's to say; these functions do not check it again.
Result<Stock> create_stock(AppState& state, const CreateStockRequest& req);
// The stock list as its JSON answer, written straight from the rows: for a long
// watchlist, building every record first costs as much again as the query itself.
Result<std::string> get_stocks_json(AppState& state);
Result<void> update_stock(AppState& state, const UpdateStockRequest& req);
Result<void> delete_stock(AppState& state, std::string_view id);
// Moves the entries of group `from` into `to`, merging with a group of that name. A `to`
// of nothing but spaces is refused; a `from` that no entry has changes nothing, without
// an error, and so does a `to` equal to `from`.
// A stored group is renamed too, keeping its place; an empty stored group can be renamed.
Result<void> rename_group(AppState& state, std::string_view from, std::string_view to);

// The user's own order (Database::set_stock_order): the page sends the whole list's ids
// in their new order. An id given twice is OrderRefused, an unknown one StockMissing;
// either way nothing changes.
Result<void> set_stock_order(AppState& state, const std::vector<std::string>& ids);
Result<Stock> pin_stock(AppState& state, std::string_view id, bool pinned);
// Groups (Database::get_groups and the rest). A new group's name is refused as a renamed
// one's is: EmptyGroupName for nothing but spaces. A name given twice to set_group_order
// is OrderRefused.
Result<std::vector<std::string>> get_groups(AppState& state);
Result<std::vector<std::string>> create_group(AppState& state, std::string_view name);
Result<GroupDeletion> delete_group(AppState& state, std::string_view name, bool delete_entries);
Result<std::vector<std::string>> set_group_order(AppState& state, const std::vector<std::string>& names);
Result<DashboardStats> get_dashboard(AppState& state);
AppSettings get_settings(AppState& state);
// The ranges save_settings accepts, the settings page's own; 0 is accepted too (no idle
// lock; the page's shortest refresh). Anything else outside them is SettingsRefused.
inline constexpr std::int32_t kMinAutoLockMinutes = 1;
inline constexpr std::int32_t kMaxAutoLockMinutes = 60;
inline constexpr std::int32_t kMinRefreshSeconds = 10;
inline constexpr std::int32_t kMaxRefreshSeconds = 300;
Result<void> save_settings(AppState& state, const AppSettings& settings);
Result<std::string> export_data(AppState& state);
Result<void> wipe_all_data(AppState& state);
// The way out for a forgotten password, so it works while locked: exactly what
// wipe_all_data does, once `confirm` is the word the user typed to agree.
inline constexpr std::string_view kResetConfirmation = "清除";
Result<void> reset_vault(AppState& state, std::string_view confirm);
// The watchlist as CSV text for spreadsheets, in the order of get_stocks.
Result<std::string> export_csv(AppState& state);
// Reads the whole document (an export file or such a CSV) and stores its entries in one
// transaction; a document at fault is refused whole with ImportRefused, nothing written.
// With `dry_run` it answers what it would do and writes nothing.
Result<ImportCounts> import_data(AppState& state, std::string_view document, ImportMode mode, bool dry_run);

// Price alerts. Kinds: price_above and price_below compare the current price with the
// threshold (a price, above 0); change_above and change_below the change of the day in
// percent (5 for 5 %, -5 for -5 %). "Above" holds from the threshold up, "below" from
// it down.
inline constexpr std::string_view kAlertKinds[] = {"price_above", "price_below", "change_above",
                                                   "change_below"};
Result<std::vector<Alert>> get_alerts(AppState& state);
// AlertRefused for an unknown kind or code, a threshold that is not finite, or a price
// threshold that is not above 0.
Result<Alert> create_alert(AppState& state, std::string_view code, std::string_view kind, double threshold);
// Any change arms the alert again. NotFound for an unknown id; AlertRefused as above.
Result<void> update_alert(AppState& state, std::string_view id, double threshold, bool enabled);
Result<void> delete_alert(AppState& state, std::string_view id);
// The quotes of one refresh against the enabled alerts: an armed alert whose condition
// holds fires (answered, disarmed, its time recorded); a disarmed one whose condition no
// longer holds is armed again. A quote without a price (0: not traded today) changes
// nothing, nor does a code without a quote. Where the list has a code twice, its first
// quote counts.
// Every alert that fires also goes into the alert log, in the same transaction.
Result<std::vector<FiredAlert>> check_alerts(AppState& state, const std::vector<QuotePrice>& quotes);
// The alert log, newest first (Database::get_alert_log).
Result<std::vector<AlertLogEntry>> get_alert_log(AppState& state);
// Marks the firings up to the log entry `through` as seen, so that one fired after the
// log was read stays marked. AlertRefused unless `through` is a whole number from 0.
Result<void> mark_alert_log_seen(AppState& state, double through);

// Quotes: uses no AppState and may run on any thread.
Result<std::vector<StockQuote>> fetch_quotes(const std::vector<std::string>& codes);

// Charts (commands/charts.cpp). The request as the page gives it: a canonical code
// (InvalidCode otherwise), period "day", "week" or "month", adjust "qfq" or "none", a
// whole count from 1 to kMaxKlineCount (ChartRefused otherwise).
Result<KlineRequest> kline_request(std::string_view code, std::string_view period, std::string_view adjust,
                                   double count);
// A canonical code, or InvalidCode.
Result<std::string> chart_code(std::string_view code);
// Like fetch_quotes these run on the quote pool. K-lines are kept until the day changes
// in Shanghai; minutes a little less than the refresh interval (read from the settings,
// the only use of AppState), so that the next timed refresh asks the service again.
Result<std::vector<KlineBar>> fetch_kline(const KlineRequest& request);
Result<MinuteSeries> fetch_minutes(AppState& state, std::string_view code);
// How long an intraday answer is kept for a refresh interval of `seconds`.
std::chrono::seconds minutes_cache_time(std::int32_t seconds);

// Suggestions (commands/suggest.cpp). The query as sent, spaces around it trimmed, or the
// Chinese text refusing it: empty, or longer than kMaxSuggestQueryBytes.
std::expected<std::string, std::string> suggest_query(std::string_view typed);
// On the quote pool like the charts; uses no AppState. Each query's answer is kept for
// the rest of the session (a bounded number of them, the oldest forgotten first), so
// typing back over a prefix asks the service nothing.
// The cache is the process's own, whatever the source.
Result<std::vector<StockSuggestion>> suggest_stocks(const std::string& query);
Result<std::vector<StockSuggestion>> suggest_stocks_from(const std::string& query,
                                                         const SuggestSource& source);

}  // namespace moravik
