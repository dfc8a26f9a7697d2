// The one error type of every backend operation. An AppError leaves the backend
// only as its Chinese message text; the page shows that text unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace moravik {

class AppError {
 public:
  // Each kind's name and display text live in one table in errors.cpp; a new kind is a
  // line here, a factory below and a row there.
  enum class Kind {
    Crypto,                    // "加密错误: " + text
    Database,                  // "数据库错误: " + the database layer's description
    Serialize,                 // "序列化错误: " + the JSON writer's description
    MasterPasswordNotSet,      // "主密码未设置"
    MasterPasswordWrong,       // "主密码错误"
    AppLocked,                 // "应用已锁定"
    NotFound,                  // "未找到记录: " + id
    MasterPasswordAlreadySet,  // "主密码已设置": a second set-up is refused
    Network,                   // "网络错误: " + text: the quote service could not be asked or read
    ResetNotConfirmed,  // "确认词不符，未清除任何数据": reset_vault without the typed word
    EmptyGroupName,     // "分组名不能为空": a group renamed to nothing
    ImportRefused,      // "导入失败: " + what is wrong with the document
    AlertRefused,       // "无法设置提醒: " + why: a bad kind, code or threshold
    InvalidCode,        // "股票代码格式不正确": a stock code no exchange rule can place
    ChartRefused,  // "无法获取图表: " + why: a chart asked for with a bad period, adjustment or count
    DatabaseCorrupt,  // "数据库文件已损坏: " + SQLite's description: the file cannot be read as a database
    SettingsRefused,    // "无法保存设置: " + which field is out of its range
    StockLimitReached,  // "自选股数量已达上限 (100000)": create_stock on a full watchlist
    StockMissing,       // "股票不存在": an order or a pin names an entry that is not stored
    GroupExists,        // "分组已存在": a new group named like one there is
    GroupMissing,       // "分组不存在": a group neither stored nor named by an entry
    DefaultGroupKept,   // "默认分组不能删除": 自选 cannot take its own entries in
    OrderRefused,       // "无法调整顺序: " + why: a list naming one twice, a position out of range
  };

  static AppError crypto(std::string text) { return {Kind::Crypto, std::move(text)}; }
  static AppError database(std::string description) { return {Kind::Database, std::move(description)}; }
  static AppError serialize(std::string description) { return {Kind::Serialize, std::move(description)}; }
  static AppError master_password_not_set() { return {Kind::MasterPasswordNotSet, {}}; }
  static AppError master_password_wrong() { return {Kind::MasterPasswordWrong, {}}; }
  static AppError app_locked() { return {Kind::AppLocked, {}}; }
  static AppError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static AppError master_password_already_set() { return {Kind::MasterPasswordAlreadySet, {}}; }
  static AppError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static AppError reset_not_confirmed() { return {Kind::ResetNotConfirmed, {}}; }
  static AppError empty_group_name() { return {Kind::EmptyGroupName, {}}; }
  static AppError import_refused(std::string reason) { return {Kind::ImportRefused, std::move(reason)}; }
  static AppError alert_refused(std::string why) { return {Kind::AlertRefused, std::move(why)}; }
  static AppError invalid_code() { return {Kind::InvalidCode, {}}; }
  static AppError chart_refused(std::string why) { return {Kind::ChartRefused, std::move(why)}; }
  static AppError database_corrupt(std::string description) {
    return {Kind::DatabaseCorrupt, std::move(description)};
  }
  static AppError settings_refused(std::string why) { return {Kind::SettingsRefused, std::move(why)}; }
  static AppError stock_limit_reached() { return {Kind::StockLimitReached, {}}; }
  static AppError stock_missing() { return {Kind::StockMissing, {}}; }
  static AppError group_exists() { return {Kind::GroupExists, {}}; }
  static AppError group_missing() { return {Kind::GroupMissing, {}}; }
  static AppError default_group_kept() { return {Kind::DefaultGroupKept, {}}; }
  static AppError order_refused(std::string why) { return {Kind::OrderRefused, std::move(why)}; }

  Kind kind() const { return kind_; }
  // The payload: empty for the variants that carry none.
  const std::string& detail() const { return detail_; }

  // The display form: the only form a user or the page ever sees.
  std::string message() const;
  // A developer-facing form naming the variant, for the start-up failure report.
  std::string diagnostic() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for the error side of a Result.
inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected<AppError>(std::move(error));
}

}  // namespace moravik

// Passing a failure up unchanged. C++ has no `?` operator, so the early return that every
// step of an operation needs is a macro; these two are the whole of it, after abseil's.
// Both work in any function or lambda that returns a Result of any type. A failure that
// is changed on its way up (wrapped, or replaced) is still written out with fail().
//
//   RETURN_IF_ERROR(stmt.run());                     // any Result: on failure, return it
//   ASSIGN_OR_RETURN(auto id, new_uuid_v4());        // else the value, moved into `id`
//   ASSIGN_OR_RETURN(stats.total_cost, stmt.real(0));
//
// ASSIGN_OR_RETURN is several statements: not the lone body of an unbraced if.
#define MORAVIK_CONCAT_INNER(a, b) a##b
#define MORAVIK_CONCAT(a, b) MORAVIK_CONCAT_INNER(a, b)

#define RETURN_IF_ERROR(...) RETURN_IF_ERROR_IMPL(MORAVIK_CONCAT(moravik_status_, __COUNTER__), __VA_ARGS__)
#define RETURN_IF_ERROR_IMPL(status, ...)                \
  do {                                                   \
    if (auto status = (__VA_ARGS__); !status) {          \
      return ::moravik::fail(std::move(status).error()); \
    }                                                    \
  } while (false)

#define ASSIGN_OR_RETURN(lhs, ...) \
  ASSIGN_OR_RETURN_IMPL(MORAVIK_CONCAT(moravik_result_, __COUNTER__), lhs, __VA_ARGS__)
#define ASSIGN_OR_RETURN_IMPL(result, lhs, ...)                   \
  auto result = (__VA_ARGS__);                                    \
  if (!result) return ::moravik::fail(std::move(result).error()); \
  lhs = std::move(*result)  // NOLINT(bugprone-macro-parentheses): `lhs` may be a declaration
