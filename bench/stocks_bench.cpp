// The watchlist commands through the dispatcher (argument reading, lock guard, the
// database, JSON writing), each beside the bare SQLite work over the same rows: the
// same statements stepped through the C API with every column read, nothing built.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>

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

// A second connection to the same file, read-only, for the bare statements.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      die("open", sqlite3_errmsg(db_));
    }
  }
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

// The statements the database layer runs, word for word.
constexpr const char* kSelectStocks =
    "SELECT id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at FROM stocks "
    "ORDER BY group_name, code";
constexpr std::array<const char*, 4> kDashboardStatements = {
    "SELECT COUNT(*) FROM stocks", "SELECT COUNT(DISTINCT group_name) FROM stocks",
    "SELECT COALESCE(SUM(cost_price * quantity), 0) FROM stocks",
    "SELECT group_name, COUNT(*), COALESCE(SUM(cost_price * quantity), 0) FROM stocks "
    "GROUP BY group_name ORDER BY group_name"};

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

// The floor of get_stocks and export_data: the one query, every column read.
void BM_BareStocksQuery(benchmark::State& state) {
  RawConnection db(vault(state.range(0)).db_path());
  for (auto _ : state) benchmark::DoNotOptimize(db.run(kSelectStocks));
}

// The floor of get_dashboard: its four statements.
void BM_BareDashboardQueries(benchmark::State& state) {
  RawConnection db(vault(state.range(0)).db_path());
  for (auto _ : state) {
    for (const char* sql : kDashboardStatements) benchmark::DoNotOptimize(db.run(sql));
  }
}

// Between the two: the database layer alone (rows into Stock records, no JSON), to
// tell where the time above the floor goes.
void BM_DatabaseGetStocks(benchmark::State& state) {
  Database& db = vault(state.range(0)).state->database();
  for (auto _ : state) {
    auto stocks = db.get_stocks();
    if (!stocks) state.SkipWithError(stocks.error().message().c_str());
    benchmark::DoNotOptimize(stocks->data());
  }
}

BENCHMARK(BM_GetStocksDispatch)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStocksQuery)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseGetStocks)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDashboardDispatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDashboardQueries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDataDispatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moravik::bench
