// Helpers of the reliability tests: reading the database file as another process would,
// and counting what the tests sent, for their closing lines.
#pragma once

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>

#include "commands/commands.h"

namespace moravik::testing {

// The database as a second connection sees it: after a kill, opening it replays the
// write-ahead log exactly as the next start of the application would.
struct StoredState {
  bool opened = false;
  std::string integrity;                     // PRAGMA integrity_check: "ok" when sound
  std::map<std::string, std::string> names;  // stocks: id -> name (read with the password)
  int master_key_rows = -1;
  int settings_rows = -1;
};

// The entries are sealed: with `password`, the file is opened and unlocked as the next
// start would (sealing rows an interrupted upgrade left plain) and the names read.
inline StoredState read_stored_state(const std::string& db_path,
                                     const std::optional<std::string>& password = std::nullopt) {
  StoredState state;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state;
  }
  state.opened = true;
  sqlite3_busy_timeout(db, 5000);
  const auto each_row = [db](const char* sql, auto&& take) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(stmt) == SQLITE_ROW) take(stmt);
    sqlite3_finalize(stmt);
  };
  const auto text = [](sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string("(null)");
  };
  each_row("PRAGMA integrity_check", [&](sqlite3_stmt* stmt) { state.integrity += text(stmt, 0); });
  each_row("SELECT COUNT(*) FROM master_key",
           [&](sqlite3_stmt* stmt) { state.master_key_rows = sqlite3_column_int(stmt, 0); });
  each_row("SELECT COUNT(*) FROM settings",
           [&](sqlite3_stmt* stmt) { state.settings_rows = sqlite3_column_int(stmt, 0); });
  sqlite3_close(db);
  if (password) {
    auto database = open_database(db_path);
    if (!database) return state;
    AppState app(std::move(*database));
    if (!unlock(app, *password)) return state;
    auto stocks = app.database().get_stocks((*app.keys())->sealer);
    if (!stocks) return state;
    for (const Stock& stock : *stocks) state.names[stock.id] = stock.name;
  }
  return state;
}

}  // namespace moravik::testing
