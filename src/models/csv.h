// The watchlist as CSV for spreadsheet programs (RFC 4180), and such a CSV read back.
#pragma once

#include <cstdint>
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
// is an empty cell. A text cell that a spreadsheet would take for a formula (one starting
// with = + - @, a tab or a CR, after any apostrophes) gets a leading apostrophe.
std::string stocks_csv(const std::vector<Stock>& stocks);

// Whether the text is to be read as a CSV rather than a JSON document: anything whose
// first character (after a BOM and white space) does not open a JSON object or array.
bool looks_like_stocks_csv(std::string_view text);

struct CsvImport {
  // Without id and timestamps: those are made when the rows are stored.
  std::vector<Stock> stocks;
  std::vector<ImportColumn> columns;   // in the order of the file's columns
  std::int64_t rows_without_code = 0;  // totals lines and the like, skipped
  std::int64_t codes_rewritten = 0;    // codes stored in another form than written
};

// Reads this program's CSV and the position lists that brokerages export. The first line
// is the header: its cells are matched to fields by the usual names (代码/证券代码/股票代码,
// 名称/证券名称/股票名称, 分组, 成本价/参考成本价/买入均价/持仓成本/成本均价,
// 数量/股票余额/持仓数量/当前持仓/实际数量, 备注) in any order; other columns are ignored,
// and a code and a name column must be there. Cells are separated by commas, or by tabs
// when the header is written so. The BOM is optional, line ends may be CRLF, LF or CR,
// empty lines are skipped; a row whose code cell holds no digit (a totals line such as
// "合计") is skipped and counted. Codes are normalised (models/codes.h); empty cells take
// the defaults of a new entry ("自选", 0.0, 0, ""). A text cell that stocks_csv guarded
// with an apostrophe loses it again. The error names the line, counted from 1 at the
// header as a text editor shows it, and the column by its header: "第 3 行的数量无效: …",
// "第 3 行: 股票代码格式不正确: 12345".
std::expected<CsvImport, std::string> read_stocks_csv(std::string_view text);

}  // namespace moravik
