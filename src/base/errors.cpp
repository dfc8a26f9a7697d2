#include "base/errors.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace moravik {

namespace {

struct KindRow {
  AppError::Kind kind;
  std::string_view name;  // the diagnostic form
  std::string_view text;  // the display form; a kind with a payload ends in ": "
};

// In the order of AppError::Kind, so that a kind is its own index (checked below).
constexpr std::array kKinds = {
    KindRow{AppError::Kind::Crypto, "Crypto", "加密错误: "},
    KindRow{AppError::Kind::Database, "Database", "数据库错误: "},
    KindRow{AppError::Kind::Serialize, "Serialize", "序列化错误: "},
    KindRow{AppError::Kind::MasterPasswordNotSet, "MasterPasswordNotSet", "主密码未设置"},
    KindRow{AppError::Kind::MasterPasswordWrong, "MasterPasswordWrong", "主密码错误"},
    KindRow{AppError::Kind::AppLocked, "AppLocked", "应用已锁定"},
    KindRow{AppError::Kind::NotFound, "NotFound", "未找到记录: "},
    KindRow{AppError::Kind::MasterPasswordAlreadySet, "MasterPasswordAlreadySet", "主密码已设置"},
    KindRow{AppError::Kind::Network, "Network", "网络错误: "},
    KindRow{AppError::Kind::ResetNotConfirmed, "ResetNotConfirmed", "确认词不符，未清除任何数据"},
    KindRow{AppError::Kind::EmptyGroupName, "EmptyGroupName", "分组名不能为空"},
    KindRow{AppError::Kind::ImportRefused, "ImportRefused", "导入失败: "},
    KindRow{AppError::Kind::AlertRefused, "AlertRefused", "无法设置提醒: "},
    KindRow{AppError::Kind::InvalidCode, "InvalidCode", "股票代码格式不正确"},
    KindRow{AppError::Kind::ChartRefused, "ChartRefused", "无法获取图表: "},
    KindRow{AppError::Kind::DatabaseCorrupt, "DatabaseCorrupt", "数据库文件已损坏: "},
    KindRow{AppError::Kind::SettingsRefused, "SettingsRefused", "无法保存设置: "},
    // The number is kMaxStocks (commands.h), checked there against this text.
    KindRow{AppError::Kind::StockLimitReached, "StockLimitReached", "自选股数量已达上限 (100000)"},
    KindRow{AppError::Kind::StockMissing, "StockMissing", "股票不存在"},
    KindRow{AppError::Kind::GroupExists, "GroupExists", "分组已存在"},
    KindRow{AppError::Kind::GroupMissing, "GroupMissing", "分组不存在"},
    KindRow{AppError::Kind::DefaultGroupKept, "DefaultGroupKept", "默认分组不能删除"},
    KindRow{AppError::Kind::OrderRefused, "OrderRefused", "无法调整顺序: "},
};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "kKinds lists every AppError::Kind once, in declaration order");

const KindRow& row_of(AppError::Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string AppError::message() const {
  // The kinds without a payload never carry one, so the text alone is their message.
  std::string text(row_of(kind_).text);
  return text.append(detail_);
}

std::string AppError::diagnostic() const {
  std::string text(row_of(kind_).name);
  if (detail_.empty()) return text;
  return text.append("(\"").append(detail_).append("\")");
}

}  // namespace moravik
