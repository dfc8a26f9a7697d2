/*
 * Turns records into compact bytes and back, with the field tables deciding what is stored and in
 * which order. Writing folds the put overloads over a table and reading folds the matching
 * Reader::get overloads over one with the same layout. The bytes carry no keys or type marks, so
 * both directions must agree on field order and types. A change to a table or to one side of a
 * put/get pair makes bytes already written unreadable or misread.
 */
#include "models/record_bytes.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "models/record_fields.h"

namespace moravik {

namespace {

// Shifting out the lowest byte first makes the result independent of the host's byte order: 258
// becomes 02 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put(std::vector<std::uint8_t>& out, const std::string& text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
void put(std::vector<std::uint8_t>& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}
// The unsigned cast keeps the bit pattern, so -1 is written as FF FF FF FF and the cast in
// Reader::get restores it.
void put(std::vector<std::uint8_t>& out, std::int32_t value) {
  put_u32(out, static_cast<std::uint32_t>(value));
}
void put(std::vector<std::uint8_t>& out, bool value) {
  out.push_back(value ? 1 : 0);
}
// The leading flag keeps an absent text (00) distinct from a present but empty one (01 00 00 00
// 00).
void put(std::vector<std::uint8_t>& out, const std::optional<std::string>& text) {
  out.push_back(text ? 1 : 0);
  if (text) put(out, *text);
}

// Reads from the front of the bytes left; every reader fails rather than reading past them.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return bytes_.empty(); }

  bool get(std::string& text) {
    std::uint32_t size = 0;
    // get_u32 has already consumed the prefix, so the length is compared with the bytes after it,
    // before any of them is touched.
    if (!get_u32(size) || size > bytes_.size()) return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data()), size);
    bytes_ = bytes_.subspan(size);
    return true;
  }
  // A view of the text where it lies: valid as long as the bytes read.
  bool get(std::string_view& text) {
    std::uint32_t size = 0;
    if (!get_u32(size) || size > bytes_.size()) return false;
    text = {reinterpret_cast<const char*>(bytes_.data()), size};
    bytes_ = bytes_.subspan(size);
    return true;
  }
  bool get(double& value) {
    if (bytes_.size() < 8) return false;
    std::uint64_t bits = 0;
    // Byte 7 is the most significant, so it goes in first and is shifted up by those that follow.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes_[static_cast<std::size_t>(i)];
    value = std::bit_cast<double>(bits);
    bytes_ = bytes_.subspan(8);
    return true;
  }
  bool get(std::int32_t& value) {
    std::uint32_t bits = 0;
    if (!get_u32(bits)) return false;
    value = static_cast<std::int32_t>(bits);
    return true;
  }
  bool get(bool& value) {
    // Values above 1 are refused, which also covers the presence flag of an optional text.
    if (bytes_.empty() || bytes_[0] > 1) return false;
    value = bytes_[0] == 1;
    bytes_ = bytes_.subspan(1);
    return true;
  }
  bool get(std::optional<std::string>& text) {
    bool present = false;
    if (!get(present)) return false;
    if (!present) {
      text.reset();
      return true;
    }
    // If the text cannot be read, the optional is left holding an empty string, not reset.
    return get(text.emplace());
  }

 private:
  bool get_u32(std::uint32_t& value) {
    if (bytes_.size() < 4) return false;
    value = static_cast<std::uint32_t>(bytes_[0]) | static_cast<std::uint32_t>(bytes_[1]) << 8 |
            static_cast<std::uint32_t>(bytes_[2]) << 16 | static_cast<std::uint32_t>(bytes_[3]) << 24;
    bytes_ = bytes_.subspan(4);
    return true;
  }

  std::span<const std::uint8_t> bytes_;
};

// Every field of the table but the first, the id.
template <typename Record, typename Fields>
void append_fields(std::vector<std::uint8_t>& out, const Record& record, const Fields& fields) {
  // The comma fold runs left to right, giving table order. Skipping the id also means its type
  // needs no put overload, as with the 64-bit ids of AlertLogEntry and GroupRecord.
  std::apply([&](const auto& /*id*/,
                 const auto&... rest) { (put(out, record.*(std::decay_t<decltype(rest)>::pointer)), ...); },
             fields);
}

template <typename Record, typename Fields>
bool read_fields(std::span<const std::uint8_t> bytes, Record& record, const Fields& fields) {
  Reader reader(bytes);
  const bool read = std::apply(
      [&](const auto& /*id*/, const auto&... rest) {
        // The fold stops at the first failed field, leaving earlier ones already overwritten, so a
        // record is only usable after a true result.
        return (reader.get(record.*(std::decay_t<decltype(rest)>::pointer)) && ...);
      },
      fields);
  // Leftover bytes also count as failure.
  return read && reader.done();
}

// The id must stay first: append_fields and read_fields drop the first row whatever it is. A group
// named "ab" is stored as 02 00 00 00 61 62.
inline constexpr std::tuple kGroupRecordFields{
    RecordField<&GroupRecord::id>{"id"},
    RecordField<&GroupRecord::name>{"name"},
};

}  // namespace

void append_record_bytes(std::vector<std::uint8_t>& out, const Stock& stock) {
  append_fields(out, stock, kStockRecordFields);
}

void append_record_bytes(std::vector<std::uint8_t>& out, const Alert& alert) {
  append_fields(out, alert, kAlertFields);
}

void append_record_bytes(std::vector<std::uint8_t>& out, const AlertLogEntry& entry) {
  append_fields(out, entry, kAlertLogRecordFields);
}

void append_record_bytes(std::vector<std::uint8_t>& out, const GroupRecord& group) {
  append_fields(out, group, kGroupRecordFields);
}

// Besides the id, position and pinned are left untouched, as the table omits them; the caller sets
// them separately.
bool read_record_bytes(std::span<const std::uint8_t> bytes, Stock& stock) {
  return read_fields(bytes, stock, kStockRecordFields);
}

bool read_record_bytes(std::span<const std::uint8_t> bytes, StockView& stock) {
  return read_fields(bytes, stock, kStockViewRecordFields);
}

bool read_record_bytes(std::span<const std::uint8_t> bytes, Alert& alert) {
  return read_fields(bytes, alert, kAlertFields);
}

// The entry's id and seen keep whatever values they had before the call.
bool read_record_bytes(std::span<const std::uint8_t> bytes, AlertLogEntry& entry) {
  return read_fields(bytes, entry, kAlertLogRecordFields);
}

bool read_record_bytes(std::span<const std::uint8_t> bytes, GroupRecord& group) {
  return read_fields(bytes, group, kGroupRecordFields);
}

}  // namespace moravik
