/*
 * Turns an AppError into text in two forms: message() gives the sentence shown for a failed
 * command, and diagnostic() gives the kind's name with its detail.
 */
#include "errors.h"

namespace moravik {

std::string AppError::message() const {
  switch (kind_) {
    case Kind::Crypto:
      return "加密错误: " + detail_;
    case Kind::Database:
      return "数据库错误: " + detail_;
    case Kind::Serialize:
      return "序列化错误: " + detail_;
    case Kind::MasterPasswordNotSet:
      return "主密码未设置";
    case Kind::MasterPasswordWrong:
      return "主密码错误";
    case Kind::AppLocked:
      return "应用已锁定";
    case Kind::NotFound:
      return "未找到记录: " + detail_;
    case Kind::MasterPasswordAlreadySet:
      return "主密码已设置";
  }
  // Reached only if kind_ holds a value without a case above; the text is then empty.
  return {};
}

std::string AppError::diagnostic() const {
  const char* name = "";
  switch (kind_) {
    case Kind::Crypto:
      name = "Crypto";
      break;
    case Kind::Database:
      name = "Database";
      break;
    case Kind::Serialize:
      name = "Serialize";
      break;
    case Kind::MasterPasswordNotSet:
      name = "MasterPasswordNotSet";
      break;
    case Kind::MasterPasswordWrong:
      name = "MasterPasswordWrong";
      break;
    case Kind::AppLocked:
      name = "AppLocked";
      break;
    case Kind::NotFound:
      name = "NotFound";
      break;
    case Kind::MasterPasswordAlreadySet:
      name = "MasterPasswordAlreadySet";
      break;
  }
  // Without a detail the bare name is returned, such as AppLocked; a Database error with the
  // detail "disk full" reads Database("disk full").
  if (detail_.empty()) return name;
  return std::string(name) + "(\"" + detail_ + "\")";
}

}  // namespace moravik
