// The compact byte form of a stored record, the plaintext that a sealed row holds: every
// field of the record's field table but the id (which the row keeps in the clear), in
// table order. Texts are a 4-byte length and their bytes, doubles their 8 IEEE bytes,
// integers 4 bytes, booleans 1 byte, an optional text 1 byte (0 absent, 1 present) and
// then the text. All little-endian. A new field is a new format version.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/records.h"

namespace moravik {

inline constexpr std::uint8_t kStockRecordFormat = 1;
inline constexpr std::uint8_t kAlertRecordFormat = 1;
inline constexpr std::uint8_t kAlertLogRecordFormat = 1;
inline constexpr std::uint8_t kGroupRecordFormat = 1;

// A group as its row holds it: the row's number and place in the clear, the name sealed.
struct GroupRecord {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const GroupRecord&) const = default;
};

// Appends to `out`, which may be reused from record to record.
void append_record_bytes(std::vector<std::uint8_t>& out, const Stock& stock);
void append_record_bytes(std::vector<std::uint8_t>& out, const Alert& alert);
// An alert log entry's sealed fields (kAlertLogRecordFields): not its id, nor `seen`.
void append_record_bytes(std::vector<std::uint8_t>& out, const AlertLogEntry& entry);
void append_record_bytes(std::vector<std::uint8_t>& out, const GroupRecord& group);

// Fills every field but the id; false when the bytes are not one whole record.
bool read_record_bytes(std::span<const std::uint8_t> bytes, Stock& stock);
// The texts of a StockView view `bytes`, which must outlive it.
bool read_record_bytes(std::span<const std::uint8_t> bytes, StockView& stock);
bool read_record_bytes(std::span<const std::uint8_t> bytes, Alert& alert);
bool read_record_bytes(std::span<const std::uint8_t> bytes, AlertLogEntry& entry);
bool read_record_bytes(std::span<const std::uint8_t> bytes, GroupRecord& group);

}  // namespace moravik
