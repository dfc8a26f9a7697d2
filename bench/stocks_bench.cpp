// The watchlist commands through the dispatcher (argument reading, lock guard, the
// database, JSON writing), each beside the bare SQLite work over the same rows: the
// same statements stepped through the C API with every column read, nothing built.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "app/setup.h"
#include "dispatch.h"
#include "fixtures.h"

namespace moravik::bench {
namespace {

// One seeded, unlocked vault per size, made on first use and kept for the run.
SeededVault& vault(std::int64_t count) {
  static std::map<std::int64_t, std::unique_ptr<SeededVault>> vaults;
  auto& slot = vaults[count];
  if (!slot) slot = make_seeded_vault(static_cast<std::size_t>(count));
  return *slot;
}

// A second connection to the same file, for the bare statements.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path, bool writable = false) {
    const int mode = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, mode | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      die("open", sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  sqlite3* handle() const { return db_; }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Prepares, steps every row reading every column, finalizes; returns the bytes read.
  std::size_t run(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) die("prepare", sqlite3_errmsg(db_));
    const int columns = sqlite3_column_count(stmt);
    std::size_t bytes = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_TEXT:
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
            break;
          case SQLITE_FLOAT:
            benchmark::DoNotOptimize(sqlite3_column_double(stmt, c));
            bytes += 8;
            break;
          default:
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
            bytes += 8;
        }
      }
    }
    if (rc != SQLITE_DONE) die("step", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return bytes;
  }

 private:
  sqlite3* db_ = nullptr;
};

void run_command(benchmark::State& state, std::string_view name) {
  AppState& app = *vault(state.range(0)).state;
  std::size_t bytes = 0;
  for (auto _ : state) {
    Reply reply;
    dispatch(
        app, name, "{}", [&reply](Reply r) { reply = std::move(r); }, kNoTasks);
    if (!reply.ok) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_GetStocksDispatch(benchmark::State& state) {
  run_command(state, "get_stocks");
}
void BM_GetDashboardDispatch(benchmark::State& state) {
  run_command(state, "get_dashboard");
}
void BM_ExportDataDispatch(benchmark::State& state) {
  run_command(state, "export_data");
}

// The floor of get_stocks, get_dashboard and export_data: every entry's blob read with a
// bare query and opened once (AES-256-GCM with its associated data).
void BM_BareStocksQuery(benchmark::State& state) {
  SeededVault& v = vault(state.range(0));
  RawConnection db(v.db_path());
  const auto keys = *v.state->keys();
  for (auto _ : state) benchmark::DoNotOptimize(open_every_blob(db.handle(), keys->sealer));
}

// create_stock through the dispatcher, one new entry each time, beside its floor: the
// same record sealed, indexed and inserted with a bare prepared statement.
void BM_CreateStockDispatch(benchmark::State& state) {
  AppState& app = *vault(0).state;
  const std::string args =
      R"({"req":{"code":"sh600519","name":"贵州茅台","group_name":"白酒","cost_price":1500.5,"quantity":100,)"
      R"("notes":"逢低加仓"}})";
  for (auto _ : state) {
    Reply reply;
    dispatch(
        app, "create_stock", args, [&reply](Reply r) { reply = std::move(r); }, kNoTasks);
    if (!reply.ok) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
  }
}

void BM_BareSealedInsert(benchmark::State& state) {
  SeededVault& v = vault(0);
  RawConnection db(v.db_path(), true);
  const auto keys = *v.state->keys();
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db.handle(), kInsertSealedStockSql, -1, &insert, nullptr) != SQLITE_OK) {
    die("prepare", sqlite3_errmsg(db.handle()));
  }
  Stock stock{"",
              "sh600519",
              "贵州茅台",
              "白酒",
              1500.5,
              100,
              "逢低加仓",
              "2024-05-10T08:00:00.123456+00:00",
              "2024-05-10T08:00:00.123456+00:00"};
  static std::size_t n = 0;  // across repetitions too: the rows of the last one stay
  for (auto _ : state) {
    stock.id = "bare-" + std::to_string(n++);
    insert_sealed(db.handle(), insert, keys->sealer, stock);
  }
  sqlite3_finalize(insert);
}

// Between the two: the database layer alone (rows into Stock records, no JSON), to
// tell where the time above the floor goes.
void BM_DatabaseGetStocks(benchmark::State& state) {
  Database& db = vault(state.range(0)).state->database();
  for (auto _ : state) {
    auto stocks = db.get_stocks((*vault(state.range(0)).state->keys())->sealer);
    if (!stocks) state.SkipWithError(stocks.error().message().c_str());
    benchmark::DoNotOptimize(stocks->data());
  }
}

// A version-2 file of `count` plain entries, made once; each run works on a copy.
const std::filesystem::path& plain_file(std::int64_t count) {
  static std::map<std::int64_t, std::unique_ptr<TempFolder>> folders;
  auto& slot = folders[count];
  if (!slot) {
    slot = std::make_unique<TempFolder>();
    const auto path = slot->path() / "moravik.db";
    if (auto db = open_database(path.string()); !db)
      die("open", db.error().message());  // rows wait for a key
    seed_stocks(path, static_cast<std::size_t>(count));
  }
  static std::map<std::int64_t, std::filesystem::path> paths;
  return paths[count] = slot->path() / "moravik.db";
}

const RecordSealer& upgrade_sealer() {
  static const RecordSealer sealer = [] {
    auto made = RecordSealer::create(std::vector<std::uint8_t>(32, 7));
    if (!made) die("sealer", made.error().message());
    return std::move(*made);
  }();
  return sealer;
}

// The first unlock's upgrade of an older file: every row sealed in one transaction, the
// plain tables dropped, the log emptied and the file rebuilt.
void BM_SealUpgrade(benchmark::State& state) {
  std::optional<TempFolder> work;
  std::unique_ptr<Database> db;
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();
    work.emplace();
    std::filesystem::copy_file(plain_file(state.range(0)), work->path() / "moravik.db");
    auto opened = open_database((work->path() / "moravik.db").string());
    if (!opened) die("open", opened.error().message());
    db = std::move(*opened);
    state.ResumeTiming();
    if (auto sealed = db->seal_stored_rows(upgrade_sealer()); !sealed) {
      state.SkipWithError(sealed.error().message().c_str());
      break;
    }
  }
}

// Its floor: every plain row read, sealed and written back in one transaction.
void BM_BareSealRewrite(benchmark::State& state) {
  std::optional<TempFolder> work;
  std::optional<RawConnection> db;
  for (auto _ : state) {
    state.PauseTiming();
    db.reset();
    work.emplace();
    std::filesystem::copy_file(plain_file(state.range(0)), work->path() / "moravik.db");
    db.emplace(work->path() / "moravik.db", true);
    sqlite3* handle = db->handle();
    state.ResumeTiming();
    sqlite3_exec(
        handle,
        "BEGIN IMMEDIATE; CREATE TABLE sealed_stocks (id TEXT PRIMARY KEY, code_index BLOB NOT NULL, "
        "group_index BLOB NOT NULL, code_group_index BLOB NOT NULL, record BLOB NOT NULL);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(handle, kInsertSealedStockSql, -1, &insert, nullptr);
    sqlite3_prepare_v2(
        handle, "SELECT id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at FROM stocks",
        -1, &select, nullptr);
    Stock stock;
    const auto text = [select](int column) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select, column)));
    };
    while (sqlite3_step(select) == SQLITE_ROW) {
      stock.id = text(0);
      stock.code = text(1);
      stock.name = text(2);
      stock.group_name = text(3);
      stock.cost_price = sqlite3_column_double(select, 4);
      stock.quantity = sqlite3_column_int(select, 5);
      stock.notes = text(6);
      stock.created_at = text(7);
      stock.updated_at = text(8);
      insert_sealed(handle, insert, upgrade_sealer(), stock);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
    if (sqlite3_exec(handle, "DROP TABLE stocks; COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      die("rewrite", sqlite3_errmsg(handle));
    }
  }
}

BENCHMARK(BM_GetStocksDispatch)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStocksQuery)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseGetStocks)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDashboardDispatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateStockDispatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSealedInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealUpgrade)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareSealRewrite)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportDataDispatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moravik::bench
