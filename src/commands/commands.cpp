#include "commands/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/clock.h"
#include "base/random.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "crypto/argon2_memory.h"
#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "models/codes.h"
#include "models/csv.h"
#include "models/import_document.h"
#include "models/json_write.h"
#include "quotes/quotes.h"

namespace moravik {

Result<void> AppState::open_vault(SecretBytes data_key) {
  ASSIGN_OR_RETURN(RecordSealer sealer, RecordSealer::create(data_key.span()));
  RETURN_IF_ERROR(database().seal_stored_rows(sealer));
  fill_slot(std::make_shared<const UnlockedKeys>(UnlockedKeys{std::move(data_key), std::move(sealer)}));
  return {};
}

void AppState::fill_slot(std::shared_ptr<const UnlockedKeys> keys) {
  std::lock_guard lock(slot_mutex_);
  slot_ = std::move(keys);
}

Result<std::shared_ptr<const UnlockedKeys>> AppState::keys() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return fail(AppError::app_locked());
  return slot_;
}

void AppState::empty_slot() {
  // Released outside the mutex: the keys are wiped when the last holder lets go.
  std::shared_ptr<const UnlockedKeys> released;
  std::lock_guard lock(slot_mutex_);
  released = std::move(slot_);
}

bool AppState::slot_filled() const {
  std::lock_guard lock(slot_mutex_);
  return slot_ != nullptr;
}

namespace {

// The data key under the password's key, with the password checked first: wrong →
// MasterPasswordWrong. Argon2id runs twice (verifier, then key), as it always has.
Result<SecretBytes> open_data_key(const MasterKeyRow& row, std::string_view password) {
  ASSIGN_OR_RETURN(const bool matches, verify_password(password, row.verifier));
  if (!matches) return fail(AppError::master_password_wrong());
  auto salt = base64_decode(row.salt);
  if (!salt) return fail(AppError::crypto(salt.error()));
  ASSIGN_OR_RETURN(const SecretBytes key_encryption_key, derive_key_encryption_key(password, *salt));
  return decrypt_data_key(row.encrypted_data_key, key_encryption_key.span());
}

// A new salt, verifier and sealed data key for `password`: the master-key row's fields.
Result<MasterKeyRow> seal_under_password(std::span<const std::uint8_t> data_key, std::string_view password) {
  std::array<std::uint8_t, 16> salt{};
  RETURN_IF_ERROR(random_bytes(salt));
  ASSIGN_OR_RETURN(const SecretBytes key_encryption_key, derive_key_encryption_key(password, salt));
  ASSIGN_OR_RETURN(std::string verifier, create_password_hash(password));
  ASSIGN_OR_RETURN(std::string sealed, encrypt_data_key(data_key, key_encryption_key.span()));
  return MasterKeyRow{base64_encode(salt), std::move(verifier), std::move(sealed)};
}

}  // namespace

Result<bool> check_has_master_password(AppState& state) {
  return state.database().has_master_key();
}

// Every database step and all key work finish before the slot's mutex is taken, so
// the two mutexes are never held together and a failure leaves the slot untouched.
Result<void> setup_master_password(AppState& state, std::string_view password) {
  ASSIGN_OR_RETURN(const bool already_set, state.database().has_master_key());
  if (already_set) return fail(AppError::master_password_already_set());

  SecretBytes data_key(32);
  RETURN_IF_ERROR(random_bytes(data_key.span()));
  Argon2Memory argon2_memory;  // one block for both computations, unmapped on return
  ASSIGN_OR_RETURN(const MasterKeyRow row, seal_under_password(data_key.span(), password));

  RETURN_IF_ERROR(state.database().save_master_key(row.salt, row.verifier, row.encrypted_data_key));
  return state.open_vault(std::move(data_key));
}

Result<void> unlock(AppState& state, std::string_view password) {
  ASSIGN_OR_RETURN(const MasterKeyRow row, state.database().get_master_key());

  Argon2Memory argon2_memory;  // one block for both computations, unmapped on return
  ASSIGN_OR_RETURN(SecretBytes data_key, open_data_key(row, password));
  return state.open_vault(std::move(data_key));
}

Result<void> change_master_password(AppState& state, std::string_view old_password,
                                    std::string_view new_password) {
  // Checked against the stored key, not the slot: the data key that the old password
  // opens is the one sealed again, whatever the slot holds.
  RETURN_IF_ERROR(state.keys());
  ASSIGN_OR_RETURN(const MasterKeyRow row, state.database().get_master_key());
  Argon2Memory argon2_memory;  // one block for all four computations, unmapped on return
  ASSIGN_OR_RETURN(const SecretBytes data_key, open_data_key(row, old_password));
  ASSIGN_OR_RETURN(const MasterKeyRow renewed, seal_under_password(data_key.span(), new_password));
  // One statement replaces the row: a crash leaves the old password or the new one.
  return state.database().save_master_key(renewed.salt, renewed.verifier, renewed.encrypted_data_key);
}

void lock(AppState& state) {
  state.empty_slot();
}

bool is_unlocked(AppState& state) {
  return state.slot_filled();
}

static_assert(kMaxStocks == 100000, "the text of AppError::Kind::StockLimitReached names the ceiling");

namespace {

AppError position_refused() {
  return AppError::order_refused("位置须为 0 到 " + std::to_string(kMaxPosition) + " 的整数");
}

// The first text given twice, if any.
std::optional<std::string> first_repeated(const std::vector<std::string>& texts) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(texts.size());
  for (const std::string& text : texts) {
    if (!seen.insert(text).second) return text;
  }
  return std::nullopt;
}

}  // namespace

Result<Stock> create_stock(AppState& state, const CreateStockRequest& req) {
  auto code = normalize_stock_code(req.code);
  if (!code) return fail(AppError::invalid_code());
  if (req.position && (*req.position < 0 || *req.position > kMaxPosition)) return fail(position_refused());
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  if (*code == req.code) return state.database().create_stock(keys->sealer, req, kMaxStocks);
  CreateStockRequest normalized = req;
  normalized.code = std::move(*code);
  return state.database().create_stock(keys->sealer, normalized, kMaxStocks);
}

Result<std::string> get_stocks_json(AppState& state) {
  // Sized once: a typical entry (ids, timestamps, a Chinese name and group, short notes)
  // is about this long, so a long list is written without growing its buffer.
  constexpr std::size_t kBytesPerStock = 300;
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  ASSIGN_OR_RETURN(const std::int64_t count, state.database().count_stocks());
  std::string out;
  out.reserve(2 + static_cast<std::size_t>(count) * kBytesPerStock);
  out.push_back('[');
  RETURN_IF_ERROR(state.database().for_each_stock(keys->sealer, [&out](const StockView& stock) {
    if (out.size() > 1) out.push_back(',');
    append_json(out, stock);
  }));
  out.push_back(']');
  return out;
}

Result<void> update_stock(AppState& state, const UpdateStockRequest& req) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  auto code = normalize_stock_code(req.code);
  if (!code) {
    // An entry stored before codes were checked keeps its code, so that its other fields
    // can still be edited; the add dialog allows the same. An unknown id stays NotFound.
    auto stocks = state.database().get_stocks(keys->sealer);
    if (!stocks) return fail(stocks.error());
    const auto stored = std::ranges::find(*stocks, req.id, &Stock::id);
    if (stored == stocks->end()) return fail(AppError::not_found(req.id));
    if (stored->code != req.code) return fail(AppError::invalid_code());
    return state.database().update_stock(keys->sealer, req);
  }
  if (*code == req.code) return state.database().update_stock(keys->sealer, req);
  UpdateStockRequest normalized = req;
  normalized.code = std::move(*code);
  return state.database().update_stock(keys->sealer, normalized);
}

Result<void> delete_stock(AppState& state, std::string_view id) {
  return state.database().delete_stock(id);
}

namespace {

// Nothing but ASCII white space and the ideographic space of Chinese input methods: a
// group name that would show as nothing.
bool is_blank(std::string_view text) {
  constexpr std::string_view kIdeographicSpace = "\u3000";
  while (!text.empty()) {
    if (text.starts_with(kIdeographicSpace)) {
      text.remove_prefix(kIdeographicSpace.size());
    } else if (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')) {
      text.remove_prefix(1);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> rename_group(AppState& state, std::string_view from, std::string_view to) {
  if (is_blank(to)) return fail(AppError::empty_group_name());
  // Renaming a group onto itself would only touch every updated_at.
  if (from == to) return {};
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().rename_group(keys->sealer, from, to);
}

Result<void> set_stock_order(AppState& state, const std::vector<std::string>& ids) {
  if (auto repeated = first_repeated(ids)) {
    return fail(AppError::order_refused("股票 " + *repeated + " 出现了两次"));
  }
  return state.database().set_stock_order(ids);
}

Result<Stock> pin_stock(AppState& state, std::string_view id, bool pinned) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().pin_stock(keys->sealer, id, pinned);
}

Result<std::vector<std::string>> get_groups(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().get_groups(keys->sealer);
}

Result<std::vector<std::string>> create_group(AppState& state, std::string_view name) {
  if (is_blank(name)) return fail(AppError::empty_group_name());
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().create_group(keys->sealer, name);
}

Result<GroupDeletion> delete_group(AppState& state, std::string_view name, bool delete_entries) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().delete_group(keys->sealer, name, delete_entries);
}

Result<std::vector<std::string>> set_group_order(AppState& state, const std::vector<std::string>& names) {
  if (auto repeated = first_repeated(names)) {
    return fail(AppError::order_refused("分组 " + *repeated + " 出现了两次"));
  }
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().set_group_order(keys->sealer, names);
}

Result<DashboardStats> get_dashboard(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  return state.database().get_dashboard(keys->sealer);
}

AppSettings get_settings(AppState& state) {
  return state.database().get_settings();
}

Result<void> save_settings(AppState& state, const AppSettings& settings) {
  // The settings page's ranges. 0 keeps the meaning it has always had: no idle lock, and
  // the page's shortest refresh interval. A negative or huge value would silently turn
  // the backend's idle lock off or misread it, so it is refused rather than stored.
  const auto outside = [](std::int32_t value, std::int32_t low, std::int32_t high) {
    return value != 0 && (value < low || value > high);
  };
  if (outside(settings.auto_lock_minutes, kMinAutoLockMinutes, kMaxAutoLockMinutes)) {
    return fail(AppError::settings_refused("自动锁定（分钟）须在 " + std::to_string(kMinAutoLockMinutes) +
                                           " 到 " + std::to_string(kMaxAutoLockMinutes) + " 之间，收到 " +
                                           std::to_string(settings.auto_lock_minutes)));
  }
  if (outside(settings.refresh_interval, kMinRefreshSeconds, kMaxRefreshSeconds)) {
    return fail(AppError::settings_refused("行情刷新间隔（秒）须在 " + std::to_string(kMinRefreshSeconds) +
                                           " 到 " + std::to_string(kMaxRefreshSeconds) + " 之间，收到 " +
                                           std::to_string(settings.refresh_interval)));
  }
  if (settings.rise_color != "red" && settings.rise_color != "green") {
    return fail(AppError::settings_refused("涨跌颜色须为 red（红涨绿跌）或 green（绿涨红跌）"));
  }
  // Column keys are short words joined by commas; the page ignores a key it does not know.
  constexpr std::size_t kMaxColumnsText = 512;
  const bool plain_keys = std::ranges::all_of(settings.watchlist_columns, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ',';
  });
  if (settings.watchlist_columns.size() > kMaxColumnsText || !plain_keys) {
    return fail(AppError::settings_refused("自选股列表的列设置无效"));
  }
  return state.database().save_settings(settings);
}

Result<std::string> export_data(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  ASSIGN_OR_RETURN(const std::vector<Stock> stocks, state.database().get_stocks(keys->sealer));
  ASSIGN_OR_RETURN(const std::vector<Alert> alerts, state.database().get_alerts(keys->sealer));
  ASSIGN_OR_RETURN(const std::vector<std::string> groups, state.database().get_stored_groups(keys->sealer));
  return export_document(stocks, alerts, groups);
}

Result<std::string> export_csv(AppState& state) {
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  ASSIGN_OR_RETURN(const std::vector<Stock> stocks, state.database().get_stocks(keys->sealer));
  return stocks_csv(stocks);
}

namespace {

// What reading the document found, beside what the database did with its rows.
Result<ImportCounts> with_findings(Result<ImportCounts> counts, ImportDocument& document) {
  if (!counts) return counts;
  counts->codes_rewritten = document.codes_rewritten;
  counts->rows_without_code = document.rows_without_code;
  counts->columns = std::move(document.columns);
  return counts;
}

// Refuses, before anything is written, an import whose result would hold more than
// kMaxStocks entries. A merge is counted exactly (by a dry run) only when it might.
Result<void> check_stock_ceiling(Database& database, const RecordSealer& sealer,
                                 const std::vector<Stock>& stocks, ImportMode mode,
                                 Database::ImportMatch match) {
  const auto given = static_cast<std::int64_t>(stocks.size());
  std::int64_t after = given;
  if (mode == ImportMode::Merge) {
    ASSIGN_OR_RETURN(const std::int64_t stored, database.count_stocks());
    after = stored + given;
    if (after > kMaxStocks) {
      ASSIGN_OR_RETURN(const ImportCounts counts, database.import_stocks(sealer, stocks, mode, match, true));
      after = stored + counts.imported;
    }
  }
  if (after <= kMaxStocks) return {};
  return fail(AppError::import_refused("导入后自选股将有 " + std::to_string(after) + " 只，超过上限 (" +
                                       std::to_string(kMaxStocks) + ")，未导入任何数据"));
}

}  // namespace

Result<ImportCounts> import_data(AppState& state, std::string_view document, ImportMode mode, bool dry_run) {
  // The page sends text; a file read as it lies on disk may be a spreadsheet's or a
  // brokerage's GBK. Text that is no UTF-8 is read as GB18030, its superset.
  std::string decoded;
  if (!is_valid_utf8(document)) {
    decoded = decode_body(document, "text/csv; charset=gb18030");
    if (decoded.find("\xEF\xBF\xBD") != std::string::npos) {
      return fail(AppError::import_refused("文件不是 UTF-8 或 GB18030 编码的文本"));
    }
    document = decoded;
  }
  ASSIGN_OR_RETURN(const auto keys, state.keys());
  auto read = read_import_document(document);
  if (!read) return fail(AppError::import_refused(std::move(read.error())));
  const auto match = read->format == ImportDocument::Format::Export ? Database::ImportMatch::Id
                                                                    : Database::ImportMatch::CodeInGroup;
  RETURN_IF_ERROR(check_stock_ceiling(state.database(), keys->sealer, read->stocks, mode, match));
  if (read->format == ImportDocument::Format::Export) {
    const std::optional<std::vector<Alert>>& read_alerts = read->alerts;
    const std::vector<Alert>* alerts = read_alerts.has_value() ? &*read_alerts : nullptr;
    const std::optional<std::vector<std::string>>& read_groups = read->groups;
    const std::vector<std::string>* groups = read_groups.has_value() ? &*read_groups : nullptr;
    return with_findings(state.database().import_stocks(keys->sealer, read->stocks, mode,
                                                        Database::ImportMatch::Id, dry_run, alerts, groups),
                         *read);
  }
  // A spreadsheet's rows become new entries, all made at one moment, as create_stock
  // would make them.
  const std::string now = rfc3339_utc_now();
  for (Stock& stock : read->stocks) {
    ASSIGN_OR_RETURN(stock.id, new_uuid_v4());
    stock.created_at = now;
    stock.updated_at = now;
    stock.position = kUnplacedPosition;
  }
  return with_findings(state.database().import_stocks(keys->sealer, read->stocks, mode,
                                                      Database::ImportMatch::CodeInGroup, dry_run),
                       *read);
}

Result<void> wipe_all_data(AppState& state) {
  RETURN_IF_ERROR(state.database().wipe_all());
  state.empty_slot();
  return {};
}

Result<void> reset_vault(AppState& state, std::string_view confirm) {
  if (confirm != kResetConfirmation) return fail(AppError::reset_not_confirmed());
  return wipe_all_data(state);
}

bool lock_if_idle(AppState& state) {
  const auto idle = state.activity().idle_for();
  // The count is in whole minutes: under one nothing can have run out, and the database
  // is not asked on every command.
  if (idle < std::chrono::minutes(1)) return false;
  const std::int32_t minutes = get_settings(state).auto_lock_minutes;
  if (minutes < 1 || idle < std::chrono::minutes(minutes) || !is_unlocked(state)) return false;
  lock(state);
  return true;
}

Result<std::vector<StockQuote>> fetch_quotes(const std::vector<std::string>& codes) {
  return fetch_quotes_from(codes, QuoteSource{});
}

}  // namespace moravik
