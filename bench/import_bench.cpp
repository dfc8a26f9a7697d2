// import_data through the dispatcher (reading the argument object and the document,
// checking every entry, one transaction of inserts) beside the floor: the same rows
// sealed and inserted with one bare prepared statement in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>

#include "dispatch.h"
#include "fixtures.h"
#include "models/import_document.h"
#include "models/json_read.h"

namespace moravik::bench {
namespace {

// An export of `count` seeded stocks, and an unlocked vault with no stocks to import into.
struct ImportFixture {
  std::string document;       // the export
  std::string args;           // {"document": <the export>, "mode": "replace"}
  std::vector<Stock> stocks;  // the same entries, read once, for the floor
  std::unique_ptr<SeededVault> target;
};

ImportFixture& fixture(std::int64_t count) {
  static std::map<std::int64_t, std::unique_ptr<ImportFixture>> fixtures;
  auto& slot = fixtures[count];
  if (slot) return *slot;
  slot = std::make_unique<ImportFixture>();
  auto source = make_seeded_vault(static_cast<std::size_t>(count));
  auto document = export_data(*source->state);
  if (!document) die("export", document.error().message());
  auto read = read_import_document(*document);
  if (!read) die("read export", read.error());
  slot->stocks = std::move(read->stocks);
  slot->args = nlohmann::json{{"document", *document}, {"mode", "replace"}}.dump();
  slot->document = std::move(*document);
  slot->target = make_seeded_vault(0);
  return *slot;
}

// A second connection to the target file: empties the table between runs, and inserts
// the floor's rows.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      die("open", sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sql, sqlite3_errmsg(db_));
  }

  void insert_all(const std::vector<Stock>& stocks, const RecordSealer& sealer) {
    exec("BEGIN IMMEDIATE");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, kInsertSealedStockSql, -1, &stmt, nullptr) != SQLITE_OK) {
      die("prepare", sqlite3_errmsg(db_));
    }
    for (const Stock& s : stocks) insert_sealed(db_, stmt, sealer, s);
    sqlite3_finalize(stmt);
    exec("COMMIT");
  }

 private:
  sqlite3* db_ = nullptr;
};

void BM_ImportDispatch(benchmark::State& state) {
  ImportFixture& f = fixture(state.range(0));
  Connection db(f.target->db_path());
  for (auto _ : state) {
    state.PauseTiming();
    db.exec("DELETE FROM sealed_stocks");
    state.ResumeTiming();
    Reply reply;
    dispatch(
        *f.target->state, "import_data", f.args, [&reply](Reply r) { reply = std::move(r); }, kNoTasks);
    if (!reply.ok) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
  }
  state.counters["document_bytes"] = static_cast<double>(f.args.size());
}

void BM_BareInsert(benchmark::State& state) {
  ImportFixture& f = fixture(state.range(0));
  Connection db(f.target->db_path());
  for (auto _ : state) {
    state.PauseTiming();
    db.exec("DELETE FROM sealed_stocks");
    state.ResumeTiming();
    db.insert_all(f.stocks, (*f.target->state->keys())->sealer);
  }
}

// Where the time above the floor goes: reading the argument object (which unescapes the
// document), and reading and checking the document itself.
void BM_ParseImportArguments(benchmark::State& state) {
  ImportFixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto parsed = parse_json(f.args);
    if (!parsed) state.SkipWithError(parsed.error().c_str());
    benchmark::DoNotOptimize(parsed->object.data());
  }
}

void BM_ReadImportDocument(benchmark::State& state) {
  ImportFixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto read = read_import_document(f.document);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read->stocks.data());
  }
}

BENCHMARK(BM_ParseImportArguments)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadImportDocument)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportDispatch)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInsert)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moravik::bench
