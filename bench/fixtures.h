// What the benchmarks share: a temporary folder, a watchlist of any size inserted
// directly with SQLite, and a quote answer shaped like the service's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "dispatch.h"

struct sqlite3;
struct sqlite3_stmt;

namespace moravik::bench {

inline constexpr std::string_view kPassword = "bench-密码-123456";

// For dispatching in a benchmark: no command measured here goes to a task pool.
inline const TaskSpawner kNoTasks = [](std::function<void()>) {};

// One stock row with every column bound, as seeding and the bare-insert floor write it.
inline constexpr const char* kInsertStockSql =
    "INSERT INTO stocks (id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";

// The floors of sealed reads and writes, as bare as they come: a prepared statement on a
// connection of the benchmark's own and the record sealed or opened once per row, with
// the same sealer the vault uses.
inline constexpr const char* kInsertSealedStockSql =
    "INSERT INTO sealed_stocks (id, code_index, group_index, code_group_index, record) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// Seals `stock`, computes its three blind indexes, binds them to `insert`
// (kInsertSealedStockSql) and runs it.
void insert_sealed(sqlite3* db, sqlite3_stmt* insert, const RecordSealer& sealer, const Stock& stock);
// Reads every entry's id and blob with one bare query and opens each; the bytes opened.
std::size_t open_every_blob(sqlite3* db, const RecordSealer& sealer);

// A fresh folder under $TMPDIR, removed with everything in it when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Inserts `count` stocks into the database file at `db_path` (which open_database has
// already made) in one transaction. Eight groups, Chinese names, some notes: the mix
// a long watchlist has. Aborts the program on failure: a benchmark on a half-seeded
// database would measure the wrong thing.
void seed_stocks(const std::filesystem::path& db_path, std::size_t count);

// A data folder with a master password set (kPassword) and `count` stocks, and the
// state that opened it, unlocked.
struct SeededVault {
  TempFolder folder;
  std::unique_ptr<AppState> state;
  std::filesystem::path db_path() const { return folder.path() / "moravik.db"; }
};
std::unique_ptr<SeededVault> make_seeded_vault(std::size_t count);

// `lines` A-share lines of the quote service's answer as UTF-8 text (33 fields each,
// names in Chinese, "\n" after each line), and the same text in GB18030 as the
// service sends it.
std::string quote_answer_utf8(std::size_t lines);
std::string to_gb18030(std::string_view utf8);

[[noreturn]] void die(std::string_view what, std::string_view detail);

}  // namespace moravik::bench
