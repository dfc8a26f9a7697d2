/*
 * Builds the data the benchmarks run on: a temporary folder, a database filled with generated
 * stocks, sealed rows, and quote text in UTF-8 or GB18030. Rows and quote lines are computed from
 * their index alone, so the same count gives the same content on each run. make_seeded_vault ties
 * the pieces together: it opens the state in a fresh folder, has seed_stocks write plain rows
 * through a second connection, then sets the master password. Failures end in die, so no benchmark
 * goes on with partial data.
 */
#include "fixtures.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/ucnv.h>

#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/setup.h"
#include "dispatch.h"
#include "models/record_bytes.h"

namespace moravik::bench {

// The lengths go in through %.*s because a string_view need not end in a NUL byte.
void die(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "bench: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::exit(1);
}

TempFolder::TempFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "moravik-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer, and pattern
  // holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp", pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

constexpr std::array<const char*, 8> kGroups = {"自选",   "银行", "白酒", "新能源",
                                                "半导体", "医药", "消费", "长期持有"};
constexpr std::array<const char*, 12> kNames = {"贵州茅台", "平安银行", "五粮液",   "宁德时代",
                                                "招商银行", "中国平安", "比亚迪",   "隆基绿能",
                                                "恒瑞医药", "海康威视", "浦发银行", "格力电器"};

// Takes the success codes of exec and prepare (OK) as well as those of step (ROW, DONE), so one
// helper serves all three.
void check(sqlite3* db, int rc, const char* step) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) die(step, sqlite3_errmsg(db));
}

}  // namespace

void seed_stocks(const std::filesystem::path& db_path, std::size_t count) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new database with no stocks
  // table.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    die("open for seeding", db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  }
  // The caller may still hold its own connection to this file, as make_seeded_vault does, so wait
  // up to 5 s for a lock.
  sqlite3_busy_timeout(db, 5000);
  check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
  sqlite3_stmt* stmt = nullptr;
  check(db, sqlite3_prepare_v2(db, kInsertStockSql, -1, &stmt, nullptr), "prepare insert");
  for (std::size_t i = 0; i < count; ++i) {
    char id[64];
    // The last group is i itself, which keeps ids unique whatever the other groups repeat. For i =
    // 1 this gives 9e3779b1-0001-4001-8007-000000000001.
    std::snprintf(id, sizeof id, "%08zx-%04zx-4%03zx-8%03zx-%012zx", i * 2654435761u % 0xFFFFFFFFu,
                  i % 0xFFFF, i % 0xFFF, (i * 7) % 0xFFF, i);
    char code[16];
    // Even rows get sh codes and odd rows sz: 0 gives sh600000, 1 gives sz000002, 2 gives
    // sh600002. Codes start over after 300,000 rows.
    std::snprintf(code, sizeof code, i % 2 == 0 ? "sh%06zu" : "sz%06zu",
                  (i % 2 == 0 ? 600000 : 1) + i % 300000);
    const double cost = 1.0 + static_cast<double>(i % 5000) * 0.37;
    const int quantity = 100 * static_cast<int>(i % 50 + 1);
    const char* notes = i % 3 == 0 ? "逢低加仓，止损 5%" : "";
    const char* stamp = "2024-05-10T08:00:00.123456+00:00";
    // id and code live in buffers of this iteration, so SQLite copies them; the values bound as
    // SQLITE_STATIC are literals that outlive the statement.
    sqlite3_bind_text(stmt, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, code, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, kNames[i % kNames.size()], -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, kGroups[i % kGroups.size()], -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 5, cost);
    sqlite3_bind_int(stmt, 6, quantity);
    sqlite3_bind_text(stmt, 7, notes, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 8, stamp, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 9, stamp, -1, SQLITE_STATIC);
    check(db, sqlite3_step(stmt), "insert");
    sqlite3_reset(stmt);
  }
  // The statement must be finalized before sqlite3_close, which refuses to close a connection that
  // still has one.
  sqlite3_finalize(stmt);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  // Fold the log into the file, as a long-lived database would be.
  check(db, sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
        "checkpoint");
  sqlite3_close(db);
}

void insert_sealed(sqlite3* db, sqlite3_stmt* insert, const RecordSealer& sealer, const Stock& stock) {
  std::vector<std::uint8_t> bytes;
  append_record_bytes(bytes, stock);
  // open_every_blob has to pass the same table name, id and format to open what is sealed here.
  auto blob = sealer.seal("stocks", stock.id, kStockRecordFormat, bytes);
  auto code = sealer.index("code", {stock.code});
  auto group = sealer.index("group", {stock.group_name});
  auto code_group = sealer.index("code+group", {stock.code, stock.group_name});
  if (!blob || !code || !group || !code_group) die("seal", "the sealer failed");
  // Nothing is copied: the bindings point into stock and the local results, which live until the
  // step is done. They dangle after the return, so all five must be bound again before insert is
  // stepped again.
  sqlite3_bind_text(insert, 1, stock.id.data(), static_cast<int>(stock.id.size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert, 2, code->data(), static_cast<int>(code->size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert, 3, group->data(), static_cast<int>(group->size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert, 4, code_group->data(), static_cast<int>(code_group->size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert, 5, blob->data(), static_cast<int>(blob->size()), SQLITE_STATIC);
  check(db, sqlite3_step(insert), "sealed insert");
  sqlite3_reset(insert);
}

std::size_t open_every_blob(sqlite3* db, const RecordSealer& sealer) {
  sqlite3_stmt* stmt = nullptr;
  check(db, sqlite3_prepare_v2(db, "SELECT id, record FROM sealed_stocks", -1, &stmt, nullptr),
        "prepare read");
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // id and blob point into SQLite's own memory for the current row and are valid only until the
    // next step, so the record is opened within this iteration.
    const std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    const std::span<const std::uint8_t> blob(static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    auto opened = sealer.open("stocks", id, kStockRecordFormat, blob);
    if (!opened) die("open", "a blob did not open");
    bytes += opened->size();
  }
  sqlite3_finalize(stmt);
  return bytes;
}

// The order matters: setup_app_state makes the file that seed_stocks can only open, and the
// password comes last so that the rows exist when it seals them. In SeededVault the state is
// declared after the folder and so is destroyed first, before its files are removed.
std::unique_ptr<SeededVault> make_seeded_vault(std::size_t count) {
  auto vault = std::make_unique<SeededVault>();
  auto state = setup_app_state(vault->folder.path());
  if (!state) die(state.error().message, state.error().detail);
  vault->state = std::move(*state);
  // Seeded as plain rows into the new file, which the set-up then seals as the first
  // unlock of an older database would.
  seed_stocks(vault->db_path(), count);
  if (auto set = setup_master_password(*vault->state, kPassword); !set) die("set-up", set.error().message());
  return vault;
}

std::string quote_answer_utf8(std::size_t lines) {
  std::string out;
  out.reserve(lines * 300);
  char line[512];
  for (std::size_t i = 0; i < lines; ++i) {
    // Code and name follow the same pattern as in seed_stocks, so line i matches seeded row i for
    // the first 300,000.
    const bool shanghai = i % 2 == 0;
    const double close = 5.0 + static_cast<double>(i % 997) * 1.713;
    // The price moves between -1% and +1% around close in steps of 0.1%: i = 0 gives a close of
    // 5.000 and a price of 4.950.
    const double price = close * (1.0 + (static_cast<double>(i % 21) - 10.0) / 1000.0);
    const int n = std::snprintf(
        line, sizeof line,
        "var hq_str_%s%06zu=\"%s,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%zu,%.3f,"
        "%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,%zu,%.3f,"
        "2024-05-10,15:00:03,00\";\n",
        shanghai ? "sh" : "sz", (shanghai ? 600000 : 1) + i, kNames[i % kNames.size()], close * 1.002, close,
        price, price * 1.01, price * 0.99, price - 0.01, price, 1000000 + i * 37,
        (1000000.0 + static_cast<double>(i)) * price, 6428 + i, price - 0.01, 9594 + i, price - 0.02,
        70339 + i, price - 0.03, 12437 + i, price - 0.04, 48031 + i, price - 0.05, 76487 + i, price, 7702 + i,
        price + 0.01, 66610 + i, price + 0.02, 28240 + i, price + 0.03, 5014 + i, price + 0.04);
    // snprintf returns the length the whole text needs, even if it was cut, so a line must stay
    // below the 512 bytes of the buffer when fields are added.
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

std::string to_gb18030(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // Twice the input is enough: ASCII stays one byte, and a two-byte UTF-8 character takes at most
  // four in GB18030. The resize below cuts the unused rest.
  std::string out(utf8.size() * 2 + 16, '\0');
  const int32_t n = ucnv_convert("GB18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) die("GB18030 encoding", u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace moravik::bench
