// The one SQLite connection of the process, behind its own mutex. Every operation
// locks on entry and unlocks on exit; none calls another while holding the lock.
// Entries and alerts are stored sealed: the operations that read or write them take the
// sealer of the unlocked data key, and a row whose blob does not open fails the read
// with "加密错误: N 条记录无法解密", changing nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "crypto/record_seal.h"
#include "db/statement.h"
#include "models/records.h"

struct sqlite3;

namespace moravik {

struct MasterKeyRow {
  std::string salt;
  std::string verifier;
  std::string encrypted_data_key;
};

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Key material. get_master_key gives MasterPasswordNotSet when there is no row, and the
  // database's error when the row cannot be read.
  Result<MasterKeyRow> get_master_key();
  Result<bool> has_master_key();
  Result<void> save_master_key(std::string_view salt, std::string_view verifier,
                               std::string_view encrypted_data_key);
  // Deletes the alert log, alerts, stocks, groups, master_key, settings in one transaction: all of them
  // or, on any failure (or a kill), none.
  Result<void> wipe_all();

  // The schema's keyed migrations, which the first unlock of a database with plain rows
  // runs: every entry and alert sealed in one transaction, the plain tables dropped, and
  // then the log emptied and the file rebuilt so that no page keeps the old rows. Later
  // plain migrations follow. Nothing to do (one read) once the rows are sealed.
  Result<void> seal_stored_rows(const RecordSealer& sealer);

  // Watchlist and settings.
  Result<std::vector<Stock>> get_stocks(const RecordSealer& sealer);
  // The same list, one record at a time in list order, read in place without building
  // it: `visit` sees each in turn, its texts valid for the call. A row that does not open
  // fails the list before any is visited.
  Result<void> for_each_stock(const RecordSealer& sealer, const std::function<void(const StockView&)>& visit);
  Result<std::int64_t> count_stocks();
  // Refused with StockLimitReached while `ceiling` entries are stored.
  Result<Stock> create_stock(const RecordSealer& sealer, const CreateStockRequest& req, std::int64_t ceiling);
  Result<void> update_stock(const RecordSealer& sealer, const UpdateStockRequest& req);
  // An update that changes the code, or a delete, also deletes the alerts of a code that
  // no entry has any more; in one transaction with the change itself.
  Result<void> delete_stock(std::string_view id);
  // Moves every entry of group `from` into group `to` (which may exist already: the two
  // become one), each with a new updated_at, in one transaction and so all or none.
  // A stored group `from` goes with them, keeping its place under the new name (or, when
  // `to` is stored too, leaving `to` its own place).
  Result<void> rename_group(const RecordSealer& sealer, std::string_view from, std::string_view to);

  // The user's own order. The entries listed get positions 1, 2, ... in the order given;
  // the others keep theirs. StockMissing for an id not stored, with nothing changed. The
  // ids are distinct (the command checks).
  Result<void> set_stock_order(const std::vector<std::string>& ids);
  // StockMissing for an id not stored; else the entry as it is now.
  Result<Stock> pin_stock(const RecordSealer& sealer, std::string_view id, bool pinned);

  // Groups: the stored ones in their order, then those only entries name, in text order.
  Result<std::vector<std::string>> get_groups(const RecordSealer& sealer);
  // Stores a new, empty group last and answers get_groups. GroupExists when a group of
  // that name is stored or named by an entry.
  Result<std::vector<std::string>> create_group(const RecordSealer& sealer, std::string_view name);
  // Moves the group's entries into 自选 (DefaultGroupKept for 自选 itself), or deletes
  // them with the alerts no other entry keeps; the stored group goes too. All in one
  // transaction. GroupMissing when no group of that name is stored or named.
  Result<GroupDeletion> delete_group(const RecordSealer& sealer, std::string_view name, bool delete_entries);
  // The groups listed take the places 1, 2, ... in the order given, stored if they were
  // not; the other stored ones follow in their order. GroupMissing for a name no group
  // has, nothing changed.
  // The names are distinct (the command checks). Answers get_groups.
  Result<std::vector<std::string>> set_group_order(const RecordSealer& sealer,
                                                   const std::vector<std::string>& names);
  Result<DashboardStats> get_dashboard(const RecordSealer& sealer);
  AppSettings get_settings();  // 5 and 30 whenever the row cannot be read
  Result<void> save_settings(const AppSettings& settings);

  // How a merge tells that an entry is already stored: by its id (an export file), or by
  // its code standing in the same group (a CSV, whose rows have no ids of their own).
  enum class ImportMatch { Id, CodeInGroup };
  // Stores the entries in one transaction, every column exactly as given: "replace"
  // deletes every stock first; "merge" leaves out each entry that matches one stored
  // before the import began. Settings and key material are not touched. A failure rolls
  // everything back. With `dry_run` it only counts what it would do and writes nothing.
  // `alerts` (an export's, when it has the list) go in the same transaction, after the
  // entries: "replace" deletes every stored alert first; "merge" leaves out each whose id
  // is stored. Either way an alert goes in only if an entry has its code once the entries
  // are in, as create_alert requires; the others are left out.
  // An entry keeps its position as given, unless it is kUnplacedPosition: those go after
  // every other (stored or given), in the order given. `groups` (an export's, when it has
  // the list): "replace" puts them in place of the stored groups, in their order; "merge"
  // adds those not yet stored after the others.
  Result<ImportCounts> import_stocks(const RecordSealer& sealer, const std::vector<Stock>& stocks,
                                     ImportMode mode, ImportMatch match, bool dry_run,
                                     const std::vector<Alert>* alerts = nullptr,
                                     const std::vector<std::string>* groups = nullptr);

  // The stored groups in their order, without those only entries name (an export's list).
  Result<std::vector<std::string>> get_stored_groups(const RecordSealer& sealer);

  // Price alerts, ordered by code, then age.
  Result<std::vector<Alert>> get_alerts(const RecordSealer& sealer);
  Result<Alert> get_alert(const RecordSealer& sealer, std::string_view id);  // NotFound with the id
  // A new alert, enabled and armed. AlertRefused when no entry has the code. The kind
  // and threshold are stored as given: what they may be is the command's to check.
  Result<Alert> create_alert(const RecordSealer& sealer, std::string_view code, std::string_view kind,
                             double threshold);
  // Stores the threshold and the switch, and arms the alert again. NotFound with the id.
  Result<void> update_alert(const RecordSealer& sealer, std::string_view id, double threshold, bool enabled);
  Result<void> delete_alert(std::string_view id);  // succeeds whether or not it existed
  // Shows `check` every enabled alert, in one transaction; `check` answers whether it
  // changed the alert's `armed` or `last_fired_at`, and each it changed is written back.
  // Each alert `check` appends to `fired` goes into the alert log in the same
  // transaction, with the name of an entry of its code. Nothing is written when any step
  // fails.
  Result<void> check_enabled_alerts(const RecordSealer& sealer, const std::function<bool(Alert&)>& check,
                                    std::vector<FiredAlert>& fired);

  // The alert log: the kAlertLogSize most recent firings, newest first. Wiped with the
  // alerts; a stored entry outlives its alert and its entry.
  static constexpr std::int64_t kAlertLogSize = 100;
  Result<std::vector<AlertLogEntry>> get_alert_log(const RecordSealer& sealer);
  // Marks every firing up to `through` (an entry's id) as seen; a later one stays unseen.
  Result<void> mark_alert_log_seen(std::int64_t through);

 private:
  friend Result<std::unique_ptr<Database>> open_database(const std::string& path);
  explicit Database(sqlite3* connection) : connection_(connection), statements_(connection) {}

  // Deletes the alerts whose code no entry has (left by a build that did not know
  // alerts); only reads unless there is one. The caller holds the lock.
  void prune_orphan_alerts();

  sqlite3* connection_;
  StatementCache statements_;  // of the commands run most often
  std::mutex mutex_;
};

// Opens (creating if missing) the file, WAL journal, foreign keys on, schema created
// (open.cpp). A database of a newer schema version than this build knows is refused
// unchanged.
Result<std::unique_ptr<Database>> open_database(const std::string& path);

}  // namespace moravik
