// The watchlist as CSV for spreadsheet programs (RFC 4180), and such a CSV read back.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.h"

namespace moravik {

// The byte-order mark that tells spreadsheet programs the text is UTF-8: without it the
// Chinese comes out garbled in most of them.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kCsvHeader = "代码,名称,分组,成本价,数量,备注";

// BOM, header, one row per stock in list order, every line ended by CRLF. A cell holding a
// comma, a quote or a line break is quoted, its quotes doubled. A cost that is not finite
// is an empty cell.
std::string stocks_csv(const std::vector<Stock>& stocks);

// Whether the text is such a CSV rather than a JSON document: it starts with the header's
// first cell (quoted or not), or with the BOM and no JSON object after it.
bool looks_like_stocks_csv(std::string_view text);

// Reads the rows of such a CSV. The BOM is optional, line ends may be CRLF or LF, empty
// lines are skipped (spreadsheets often end with one), empty cells take the defaults of a
// new entry ("自选", 0.0, 0, ""). The stocks carry no id and no timestamps: those are made
// when they are stored. The error names the line, counted from 1 at the header as a text
// editor shows it, and the column: "第 3 行的数量无效: …".
std::expected<std::vector<Stock>, std::string> read_stocks_csv(std::string_view text);

}  // namespace moravik
