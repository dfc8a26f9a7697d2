// Prints the benchmark results as one Markdown table: each figure beside its floor,
// the ratio between them and whether the budget holds.
//
//   moravik_bench_table CORE_JSON PROCESS_JSON [PAGE_JSON [SEARCH_JSON]]
//
// CORE_JSON is Google Benchmark's JSON output of moravik_bench (with repetitions: the
// medians are used), PROCESS_JSON the output of moravik_process_bench, PAGE_JSON that of
// bench/page_bench.mjs, SEARCH_JSON that of bench/page_search.mjs.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// One benchmark's result as the table uses it. read_core converts the time to milliseconds
// whatever unit the JSON names, so figures can be divided by each other directly; the throughput
// stays 0 for a benchmark that reports none.
struct Figure {
  double cpu_ms = 0;       // CPU time per operation
  double bytes_per_s = 0;  // for throughput benchmarks
};

// Entries are keyed by run_name, which the repetitions and aggregates of a benchmark share. Single
// runs overwrite each other until a median arrives; the median then replaces them and has_median
// keeps later single runs out. With three repetitions and their aggregates, the three runs are
// stored in turn, the mean and deviation are skipped, and the median is what remains. Without
// repetitions the one run stands.
std::map<std::string, Figure> read_core(const json& doc) {
  std::map<std::string, Figure> out;
  std::map<std::string, bool> has_median;
  for (const auto& b : doc.at("benchmarks")) {
    const std::string run = b.value("run_name", b.at("name").get<std::string>());
    const bool median = b.value("aggregate_name", "") == "median";
    const bool single = b.value("run_type", "iteration") == "iteration";
    if (!median && !(single && !has_median[run])) continue;
    // A run that ended in an error carries no usable time, so it leaves no entry; if nothing else
    // stores that name, get() in main finds nothing and the rows built on it are left out.
    if (b.contains("error_occurred") && b["error_occurred"].get<bool>()) continue;
    // Stays 1 for a unit of "ms". A cpu_time of 2,500,000 in ns becomes 2,500,000 × 1e-6 = 2.5 ms.
    double scale = 1.0;  // to milliseconds
    const std::string unit = b.value("time_unit", "ns");
    if (unit == "ns") scale = 1e-6;
    if (unit == "us") scale = 1e-3;
    if (unit == "s") scale = 1e3;
    Figure f;
    f.cpu_ms = b.at("cpu_time").get<double>() * scale;
    f.bytes_per_s = b.value("bytes_per_second", 0.0);
    out[run] = f;
    if (median) has_median[run] = true;
  }
  return out;
}

// The format must take exactly one double. The result is cut at 63 characters, the buffer less its
// terminating zero.
std::string fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Fewer decimals as the value grows: 0.4567 gives "0.457 ms", 37.04 gives "37.0 ms" and 1376 gives
// "1376 ms".
std::string ms(double value) {
  if (value < 1) return fmt("%.3f ms", value);
  if (value < 100) return fmt("%.1f ms", value);
  return fmt("%.0f ms", value);
}

// Decimal megabytes (1e6 bytes), unlike mib below, which divides by 1024.
std::string mbps(double bytes_per_s) {
  return fmt("%.0f MB/s", bytes_per_s / 1e6);
}
// Takes KiB, the unit of the memory fields in the process JSON: 15360 gives "15.0 MiB".
std::string mib(double kib) {
  return fmt("%.1f MiB", kib / 1024.0);
}

// One table line, already formatted; an empty string prints as a blank cell. Callers leave holds
// empty, because add fills it from the verdict.
struct Row {
  std::string what;
  std::string figure;
  std::string floor;
  std::string ratio;
  std::string budget;
  std::string holds;
};

// Filled by add in the order main calls it, which is the order of the printed table; missed counts
// the rows whose verdict was no.
std::vector<Row> rows;
int missed = 0;

// The verdict is separate from the row's budget text, so the two must be kept in step by the
// caller. nullopt marks a figure shown for information: its last cell stays blank and it never
// counts as missed.
void add(Row row, std::optional<bool> holds) {
  if (holds) {
    row.holds = *holds ? "yes" : "**no**";
    if (!*holds) ++missed;
  }
  rows.push_back(std::move(row));
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The line has the form "model name", a tab, a colon, a space and the name, so +2 from the
    // colon skips the colon and the space.
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

// Relies on MemTotal being the first line of /proc/meminfo, given in kB: 16777216 becomes 16 GiB.
// If the file can't be read the result is 0.
double mem_total_gib() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kib = 0;
  in >> key >> kib;
  return kib / 1024.0 / 1024.0;
}

}  // namespace

// Reads the inputs, adds rows section by section, then prints the machine line, the table and the
// count of missed budgets. Returns 2 for a wrong number of arguments and 1 when an input can't be
// parsed.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fputs("usage: moravik_bench_table CORE_JSON PROCESS_JSON [PAGE_JSON [SEARCH_JSON]]\n", stderr);
    return 2;
  }
  json core_doc;
  json process;
  // Empty objects stand for the optional inputs, so the lookups further down find no keys and
  // their sections add no rows.
  json page = json::object();
  json search = json::object();
  // A file that can't be opened ends up here too: its stream yields no input, which the parser
  // reports as an exception.
  try {
    std::ifstream core_in(argv[1]);
    core_doc = json::parse(core_in);
    std::ifstream process_in(argv[2]);
    process = json::parse(process_in);
    if (argc >= 4) {
      std::ifstream page_in(argv[3]);
      page = json::parse(page_in);
    }
    if (argc == 5) {
      std::ifstream search_in(argv[4]);
      search = json::parse(search_in);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moravik_bench_table: %s\n", e.what());
    return 1;
  }
  const auto core = read_core(core_doc);
  // An absent benchmark gives nullopt, so a results file from a filtered run still makes a table,
  // just without the rows that need the missing names.
  auto get = [&core](const std::string& name) -> std::optional<Figure> {
    auto it = core.find(name);
    if (it == core.end()) return std::nullopt;
    return it->second;
  };

  // Vault: the floor is two raw Argon2id computations and one first touch of their block.
  if (auto raw = get("BM_Argon2idRaw")) {
    add({"Argon2id, m=19456 KiB t=2 p=1, once", ms(raw->cpu_ms), "", "", "", ""}, std::nullopt);
    auto touch = get("BM_FirstTouch19MiB");
    if (touch) add({"first touch of a fresh 19 MiB block", ms(touch->cpu_ms), "", "", "", ""}, std::nullopt);
    // With 20 ms per computation and 5 ms for the touch the floor is 2 × 20 + 5 = 45 ms, and a
    // command taking 49.5 ms has the ratio 1.10 and holds. Without the touch figure the floor is
    // smaller, which makes the budget stricter.
    const double floor = 2 * raw->cpu_ms + (touch ? touch->cpu_ms : 0.0);
    const std::string floor_text = "2 × " + ms(raw->cpu_ms) + (touch ? " + " + ms(touch->cpu_ms) : "");
    for (const auto& [name, label] : {std::pair{"BM_SetupDispatch", "setup_master_password (dispatcher)"},
                                      std::pair{"BM_UnlockDispatch", "unlock (dispatcher)"}}) {
      if (auto f = get(name)) {
        const double ratio = f->cpu_ms / floor;
        add({label, ms(f->cpu_ms), floor_text, fmt("%.2f", ratio), "≤ 1.15", ""}, ratio <= 1.15);
      }
    }
  }

  for (const char* n : {"100", "10000", "100000"}) {
    // Google Benchmark appends each argument to the name, so these sizes must match the Arg values
    // registered in stocks_bench.cpp; a size found on one side only is skipped.
    auto f = get(std::string("BM_GetStocksDispatch/") + n);
    auto floor = get(std::string("BM_BareStocksQuery/") + n);
    if (!f || !floor) continue;
    const double ratio = f->cpu_ms / floor->cpu_ms;
    add({std::string("get_stocks, ") + n + " stocks (dispatcher)", ms(f->cpu_ms),
         ms(floor->cpu_ms) + " bare query + one open each", fmt("%.2f", ratio), "≤ 1.6", ""},
        ratio <= 1.6);
  }
  if (auto f = get("BM_CreateStockDispatch")) {
    if (auto floor = get("BM_BareSealedInsert")) {
      const double ratio = f->cpu_ms / floor->cpu_ms;
      add({"create_stock (dispatcher)", ms(f->cpu_ms), ms(floor->cpu_ms) + " bare sealed insert",
           fmt("%.2f", ratio), "≤ 1.3", ""},
          ratio <= 1.3);
    }
  }
  // The "/iterations:3" suffix comes from the Iterations(3) at registration. Changing that count
  // changes the name, and this row disappears unless both keys here follow.
  if (auto f = get("BM_SealUpgrade/100000/iterations:3")) {
    if (auto floor = get("BM_BareSealRewrite/100000/iterations:3")) {
      const double ratio = f->cpu_ms / floor->cpu_ms;
      add({"upgrade of 100000 plain entries (first unlock)", ms(f->cpu_ms),
           ms(floor->cpu_ms) + " read, seal, write back", fmt("%.2f", ratio), "≤ 3", ""},
          ratio <= 3.0);
    }
  }
  for (const char* n : {"10000", "100000"}) {
    if (auto f = get(std::string("BM_GetDashboardDispatch/") + n)) {
      // No budget here, so the row is kept even without a floor, with the Floor and Ratio cells
      // blank.
      auto floor = get(std::string("BM_BareStocksQuery/") + n);
      add({std::string("get_dashboard, ") + n + " stocks (dispatcher)", ms(f->cpu_ms),
           floor ? ms(floor->cpu_ms) + " bare query + one open each" : "",
           floor ? fmt("%.2f", f->cpu_ms / floor->cpu_ms) : "", "", ""},
          std::nullopt);
    }
  }
  for (const char* n : {"10000", "100000"}) {
    if (auto f = get(std::string("BM_ExportDataDispatch/") + n)) {
      auto floor = get(std::string("BM_BareStocksQuery/") + n);
      add({std::string("export_data, ") + n + " stocks (dispatcher)", ms(f->cpu_ms),
           floor ? ms(floor->cpu_ms) + " bare query" : "",
           floor ? fmt("%.2f", f->cpu_ms / floor->cpu_ms) : "", "", ""},
          std::nullopt);
    }
  }

  // Import: the whole command (argument object, document, every entry checked, one
  // transaction) within 3 × inserting the same rows with a bare prepared statement.
  if (auto f = get("BM_ImportDispatch/100000")) {
    if (auto floor = get("BM_BareInsert/100000")) {
      const double ratio = f->cpu_ms / floor->cpu_ms;
      add({"import_data, 100000 stocks, replace (dispatcher)", ms(f->cpu_ms),
           ms(floor->cpu_ms) + " bare insert", fmt("%.2f", ratio), "≤ 3", ""},
          ratio <= 3.0);
    }
  }

  // The argument picks the bytes that are split: 0 the UTF-8 text, 1 the GB18030 answer. Parsing
  // and decoding are thus each compared with a split of the very bytes they read.
  auto memchr_utf8 = get("BM_MemchrSplit/0");
  auto memchr_gb = get("BM_MemchrSplit/1");
  if (auto f = get("BM_ParseQuoteText"); f && memchr_utf8) {
    // Throughput, so higher is better and the budget is a minimum: 500 MB/s beside a split at 4000
    // MB/s is 12.5 % and holds.
    const double ratio = f->bytes_per_s / memchr_utf8->bytes_per_s;
    add({"parse_quote_text, 800 A-share lines", mbps(f->bytes_per_s),
         mbps(memchr_utf8->bytes_per_s) + " memchr split", fmt("%.1f %%", ratio * 100), "≥ 10 %", ""},
        ratio >= 0.10);
  }
  if (auto f = get("BM_DecodeGb18030"); f && memchr_gb) {
    add({"GB18030 decoding, same answer", mbps(f->bytes_per_s),
         mbps(memchr_gb->bytes_per_s) + " memchr split",
         fmt("%.1f %%", f->bytes_per_s / memchr_gb->bytes_per_s * 100), "", ""},
        std::nullopt);
  }

  // Whole process.
  auto median = [](const json& j) -> std::optional<double> {
    // Callers pass value(key, json()), whose default is null, so a measurement that is absent, or
    // present without a median, comes out as nullopt and its row is skipped.
    if (!j.is_object() || !j.contains("median") || j["median"].is_null()) return std::nullopt;
    return j["median"].get<double>();
  };
  if (auto first = median(process.value("serve_first_answer_ms", json()))) {
    const auto runs = process["serve_first_answer_ms"]["runs"].size();
    add({"moravik --serve: start → first answer (median of " + std::to_string(runs) + ")", ms(*first), "", "",
         "≤ 50 ms", ""},
        *first <= 50.0);
  }
  if (auto fresh = median(process.value("serve_first_answer_fresh_ms", json()))) {
    add({"moravik --serve: first start ever (creates the database)", ms(*fresh), "", "", "", ""},
        std::nullopt);
  }
  if (process.contains("serve_memory")) {
    const auto& m = process["serve_memory"];
    // The -1 stands for a missing field, and the idle >= 0 test below turns it into a missed
    // budget; otherwise it would pass as less than 15 MiB.
    const double idle = m.value("idle_rss_kib", -1.0);
    add({"moravik --serve: resident memory, idle", mib(idle), "", "", "< 15 MiB", ""},
        idle >= 0 && idle < 15 * 1024);
    add({"moravik --serve: resident memory, unlocked, 10,000 stocks loaded",
         mib(m.value("loaded_10k_rss_kib", -1.0)), "", "", "", ""},
        std::nullopt);
  }
  if (process.contains("serve_encodings")) {
    const auto& e = process["serve_encodings"];
    auto offered = median(e.value("offered_ms", json()));
    auto plain = median(e.value("plain_ms", json()));
    if (offered && plain) {
      // Empty when the answer came back without a content encoding, which the label then says.
      const std::string encoding = e.value("content_encoding", std::string());
      add({"moravik --serve: get_stocks, 10,000 stocks, offering gzip, deflate, br, zstd" +
               (encoding.empty() ? std::string(" (answered uncompressed)") : " (answered " + encoding + ")"),
           ms(*offered), ms(*plain) + " without the offer", fmt("%.2f", *offered / *plain), "≤ 1.2", ""},
          *offered <= 1.2 * *plain);
    }
  }
  if (process.contains("serve_unlock_memory")) {
    const auto& m = process["serve_unlock_memory"];
    // Growth is judged, not the size itself: from 12000 to 13500 KiB is +1.5 MiB, within 2 × 1024
    // KiB. A missing field reads as -1 and fails the checks for positive values.
    const double start = m.value("start_rss_kib", -1.0);
    const double after = m.value("after_20_unlocks_rss_kib", -1.0);
    add({"moravik --serve: resident memory after 20 unlocks over HTTP", mib(after),
         mib(start) + " just after start", fmt("%+.1f MiB", (after - start) / 1024), "≤ +2 MiB", ""},
        start > 0 && after > 0 && after - start <= 2 * 1024);
    // Beside the figure after 20 unlocks, this shows whether memory rose early and then levelled
    // off or kept growing.
    const double first = m.value("after_4_unlocks_rss_kib", -1.0);
    if (first > 0) {
      add({"moravik --serve: resident memory after the first 4 of those unlocks", mib(first),
           mib(start) + " just after start", fmt("%+.1f MiB", (first - start) / 1024), "", ""},
          std::nullopt);
    }
  }
  if (process.contains("unlock_cold")) {
    const auto& u = process["unlock_cold"];
    auto unlock = median(u.value("unlock_ms", json()));
    auto argon2 = median(u.value("argon2_warm_ms", json()));
    auto touch = median(u.value("first_touch_ms", json()));
    if (unlock && argon2 && touch) {
      // The same formula as for the vault rows above, but from the process benchmark's own
      // medians: 2 × 20 + 5 = 45 ms allows 1.15 × 45 = 51.75 ms.
      const double floor = 2 * *argon2 + *touch;
      const auto runs = u["unlock_ms"]["runs"].size();
      add({"unlock, cold, over HTTP (median of " + std::to_string(runs) + " fresh processes)", ms(*unlock),
           "2 × " + ms(*argon2) + " warm Argon2id + " + ms(*touch) + " first touch",
           fmt("%.2f", *unlock / floor), "≤ 1.15", ""},
          *unlock <= 1.15 * floor);
      // Repeated unlocks are set against the cold floor, first touch included, and carry no
      // budget.
      const auto again = [&](const char* key, const std::string& label) {
        if (auto figure = median(u.value(key, json()))) {
          add({label, ms(*figure), "same floor", fmt("%.2f", *figure / floor), "", ""}, std::nullopt);
        }
      };
      again("again_busy_ms", "unlock again in the same process, straight after the floor's computations");
      again("again_after_idle_ms", "unlock again in the same process, after 200 ms idle");
    }
  }
  // The slowest request is judged, so a single slow one misses the budget. g is const and its
  // lookups can't create keys, so an object given here must carry both "max" and "runs".
  if (const json g = process.value("serve_greedy_clients_ms", json()); g.is_object() && !g["max"].is_null()) {
    const double slowest = g["max"].get<double>();
    add({"moravik --serve: the page's request beside 64 slow + 64 silent clients (slowest of " +
             std::to_string(g["runs"].size()) + ")",
         ms(slowest), "", "", "< 1000 ms", ""},
        slowest < 1000.0);
  }
  if (const json f = process.value("serve_reconnect_flood", json()); f.is_object()) {
    // Defaults to -1 rather than 0, so a result without the count can't satisfy the failed == 0
    // verdict.
    const int failed = f.value("failed", -1);
    const json answered = f.value("answered_ms", json());
    std::string figure =
        std::to_string(failed) + " of " + std::to_string(f.value("page_requests", 0)) + " failed";
    // The slowest time is added only when there is one; the verdict rests on the failures alone.
    if (answered.is_object() && !answered["max"].is_null()) {
      figure += ", slowest " + ms(answered["max"].get<double>());
    }
    add({"moravik --serve: the page's requests beside 256 clients reconnecting at once (" +
             fmt("%.0f", f.value("connections_per_s", 0.0)) + " connections/s)",
         figure, "", "", "none fails", ""},
        failed == 0);
  }
  if (process.contains("desktop")) {
    const auto& d = process["desktop"];
    // A desktop run that failed shows its reason in the table and isn't counted as a missed
    // budget.
    if (d.contains("error")) {
      add({"desktop window", "not measured: " + d["error"].get<std::string>(), "", "", "", ""}, std::nullopt);
    } else {
      // Before the window gave up GPU compositing: 262 MiB PSS for the set-up page, and the
      // start-up time of the table of 2026-12-15.
      constexpr double kPssBeforeKib = 262.0 * 1024;
      constexpr double kLoadedBeforeMs = 1376;
      if (auto loaded = median(d.value("page_loaded_ms", json()))) {
        const auto runs = d["page_loaded_ms"]["runs"].size();
        add({"desktop window (Xvfb): start → page loaded (median of " + std::to_string(runs) + ")",
             ms(*loaded), ms(kLoadedBeforeMs) + " before", fmt("%.2f", *loaded / kLoadedBeforeMs), "≤ 1", ""},
            *loaded <= kLoadedBeforeMs);
      }
      const auto& m = d.value("memory", json::object());
      if (!m.empty()) {
        const auto& by = m.value("pss_kib", json::object());
        char parts[200];
        // The type of each default decides what value() returns: 0.0 gives a double for %.1f and 0
        // an int for %d, so they must match the format. Text beyond 199 characters is cut.
        std::snprintf(
            parts, sizeof parts, "window %.1f + web %.1f + network %.1f + other %.1f MiB; %d web process(es)",
            by.value("window", 0.0) / 1024, by.value("web", 0.0) / 1024, by.value("network", 0.0) / 1024,
            by.value("other", 0.0) / 1024, m.value("web_processes", 0));
        // The limit is 0.75 × 262 = 196.5 MiB. A missing total reads as 0, which the pss > 0 test
        // counts as a miss.
        const double pss = m.value("total_pss_kib", 0.0);
        add({"desktop window: summed PSS of its processes, set-up page", mib(pss),
             mib(kPssBeforeKib) + " before", fmt("%.2f", pss / kPssBeforeKib), "≤ 0.75", ""},
            pss > 0 && pss <= 0.75 * kPssBeforeKib);
        add({"desktop window: PSS by process", parts, "", "", "", ""}, std::nullopt);
        // The largest shares by file, summed over the processes.
        std::vector<std::pair<double, std::string>> files;
        // A named copy is needed: items() refers to the object it is called on, and a temporary
        // would be gone before the loop ran.
        const json by_file = m.value("pss_by_file_kib", json::object());
        for (const auto& [file, kib] : by_file.items()) {
          // The size goes first in the pair so that the sort orders by it, with the file name
          // breaking ties.
          files.emplace_back(kib.get<double>(), file);
        }
        // Sorting through reverse iterators leaves the largest first.
        std::sort(files.rbegin(), files.rend());
        std::string largest;
        // At most six files, converted from KiB: 12288 and 3584 are listed as 12.0 and 3.5.
        for (std::size_t i = 0; i < files.size() && i < 6; ++i) {
          largest += (i == 0 ? "" : ", ") + files[i].second + " " + fmt("%.1f", files[i].first / 1024);
        }
        if (!largest.empty()) {
          add({"desktop window: largest PSS by file, all processes (MiB)", largest, "", "", "", ""},
              std::nullopt);
        }
        add({"desktop window: private memory (USS) and resident memory (VmRSS) summed",
             mib(m.value("total_uss_kib", 0.0)) + " USS, " + mib(m.value("total_rss_kib", 0.0)) + " RSS", "",
             "", "", ""},
            std::nullopt);
      }
    }
  }

  // The page in chromium: 10,000 stocks beside the same with 100, which is what a render
  // costs whatever the length of the list.
  if (page.contains("stocks_10000")) {
    const auto& big = page["stocks_10000"];
    // value() returns a new object, which the const reference keeps alive to the end of the block.
    // It is empty when the 100-stock run is absent, and the comparison cells then stay blank.
    const auto& small = page.value("stocks_100", json::object());
    const auto runs = page.value("runs", 0);
    struct PageRow {
      const char* key;
      const char* label;
      double budget_ms;
    };
    for (const auto& [key, label, budget] :
         {PageRow{"unlock_answer_to_rows_ms", "get_stocks answer → first rows painted", 150},
          PageRow{"dashboard_to_watchlist_ms", "dashboard → watchlist, click → rows painted", 150},
          PageRow{"filter_change_ms", "group filter change → rows painted", 100}}) {
      // The budget applies to the 10,000-stock median itself; the ratio to the short list is
      // information. A missing median drops the row, a missing floor only blanks two cells.
      auto figure = median(big.value(key, json()));
      if (!figure) continue;
      auto floor = median(small.value(key, json()));
      add({std::string("chromium, 10,000 stocks: ") + label + " (median of " + std::to_string(runs) + ")",
           ms(*figure), floor ? ms(*floor) + " with 100 stocks" : "",
           floor ? fmt("%.2f", *figure / *floor) : "", "≤ " + ms(budget), ""},
          *figure <= budget);
    }
    if (big.contains("scroll_frame_ms")) {
      const auto& f = big["scroll_frame_ms"];
      const auto& g = small.value("scroll_frame_ms", json::object());
      add({"chromium, 10,000 stocks: frame interval while scrolling 200 px a frame (median / 95th "
           "percentile)",
           ms(f.value("median", 0.0)) + " / " + ms(f.value("p95", 0.0)),
           g.empty() ? "" : ms(g.value("median", 0.0)) + " / " + ms(g.value("p95", 0.0)) + " with 100 stocks",
           "", "", ""},
          std::nullopt);
    }
    add({"chromium, 10,000 stocks: row elements in the document", std::to_string(big.value("rows_in_dom", 0)),
         "", "", "", ""},
        std::nullopt);
  }

  // The watchlist's search: a typed letter against the whole list, from key press to the
  // painted rows, beside what the search itself costs.
  if (search.contains("error")) {
    add({"page search", "not measured: " + search["error"].get<std::string>(), "", "", "", ""}, std::nullopt);
  } else if (search.contains("key_to_paint_ms")) {
    // Only 10000 gets the thousands separator, to match the labels above; 2500 would print as
    // "2500".
    const std::string n =
        search.value("count", 0) == 10000 ? "10,000" : std::to_string(search.value("count", 0));
    const auto& paint = search["key_to_paint_ms"];
    // Has to be an object whenever key_to_paint_ms is present, since value() throws on any other
    // type.
    const auto& alone = search["search_only_ms"];
    // The worst key press is judged, so one slow key is enough to miss the budget; the median
    // follows as information.
    const double worst = paint.value("max", 0.0);
    add({"chromium, " + n + " stocks: search, key press → rows painted (worst of " +
             std::to_string(paint["runs"].size()) + " keys)",
         ms(worst), ms(alone.value("max", 0.0)) + " search alone (CPU)", "", "≤ 100 ms", ""},
        worst <= 100.0);
    add({"chromium, " + n + " stocks: search, key press → rows painted (median)",
         ms(paint.value("median", 0.0)), ms(alone.value("median", 0.0)) + " search alone (CPU)", "", "", ""},
        std::nullopt);
  }

  // Zero-initialized, so release prints as an empty string should uname fail.
  utsname uts{};
  uname(&uts);
  const auto& context = core_doc.value("context", json::object());
  // The strings behind the c_str() calls are temporaries that live until the end of this
  // statement, so they are still valid while printf reads them.
  std::printf("Machine: %s, %d cores, %.0f GiB RAM, Linux %s; load average at start %s; %s.\n\n",
              cpu_model().c_str(), context.value("num_cpus", 0), mem_total_gib(), uts.release,
              context.contains("load_avg") && context["load_avg"].is_array() && !context["load_avg"].empty()
                  ? fmt("%.1f", context["load_avg"][0].get<double>()).c_str()
                  : "?",
              context.value("date", std::string("?")).c_str());
  // The headings must stay in the order of the cells printed in the loop below. Cells are written
  // unescaped, so a label can't contain a vertical bar.
  std::printf("| Measure | Figure | Floor | Ratio | Budget | Holds |\n|---|---|---|---|---|---|\n");
  for (const auto& r : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.figure.c_str(), r.floor.c_str(),
                r.ratio.c_str(), r.budget.c_str(), r.holds.c_str());
  }
  // Covers only rows added with a verdict; a measurement left out of the inputs isn't counted.
  std::printf("\n%s\n",
              missed == 0 ? "Every budget holds." : (std::to_string(missed) + " budget(s) missed.").c_str());
  // A missed budget doesn't change the exit status, so a script has to read the last line of the
  // text to learn of it.
  return 0;
}
