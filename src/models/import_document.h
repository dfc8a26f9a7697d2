// Reading a document the user brings back: an export file, or a CSV from a spreadsheet.
// The whole document is read and checked before anything is written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.h"

namespace moravik {

struct ImportDocument {
  enum class Format { Export, Csv };
  Format format = Format::Export;
  // From an export, every field as written there. From a CSV, the id and the timestamps
  // are empty: they are made when the rows are stored.
  std::vector<Stock> stocks;
  // An export's price alerts, when it has the list (older exports do not).
  std::optional<std::vector<Alert>> alerts;
  // An export's groups in their order, when it has the list (older exports do not). An
  // entry of an export without a position, and every row of a CSV, carries
  // kUnplacedPosition: the import puts it after the others, in file order.
  std::optional<std::vector<std::string>> groups;
  std::int64_t codes_rewritten = 0;    // codes stored in another form than written
  std::int64_t rows_without_code = 0;  // a CSV's totals lines and the like, skipped
  std::vector<ImportColumn> columns;   // a CSV's columns and the fields they fill
};

// A JSON document when the text opens an object or an array (after a BOM and white
// space), otherwise a CSV (read_stocks_csv). The JSON is of the export's shape,
// {"stocks": [Stock, …]}, with any whitespace and key order. Each entry is held to the
// rules of a stored row (types, a 32-bit quantity, a finite cost, valid UTF-8), and to a
// non-empty code and name, an id in the lowercase 36-character UUID form that no earlier
// entry has, and RFC 3339 timestamps; its code is normalised (models/codes.h). The first
// fault is the error, naming the entry and the field: "第 3 条记录的 quantity 无效: …";
// text that is no JSON is named by line and column. An optional "alerts" list holds
// Alert objects, each with such an id that no earlier alert has, a normalised code, a
// known kind, a finite threshold (above 0 for a price) and RFC 3339 times; its faults
// read "第 2 条提醒的 kind 无效: …". An optional "groups" list holds the names of the
// groups in their order, each a text not empty and not given twice ("第 1 个分组无效: …").
std::expected<ImportDocument, std::string> read_import_document(std::string_view text);

// The checks above, on their own.
bool is_uuid_text(std::string_view text);
bool is_rfc3339_timestamp(std::string_view text);

}  // namespace moravik
