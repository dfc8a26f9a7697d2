// The quote answer's two steps, GB18030 decoding and parsing, in bytes per second,
// beside the least any line-oriented reader does: a memchr split of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fixtures.h"
#include "quotes/quotes.h"

namespace moravik::bench {
namespace {

constexpr std::size_t kLines = 800;

const std::string& utf8_answer() {
  static const std::string text = quote_answer_utf8(kLines);
  return text;
}

const std::string& gb18030_answer() {
  static const std::string bytes = to_gb18030(utf8_answer());
  return bytes;
}

std::size_t split_lines(std::string_view text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto* newline =
        static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t stop =
        newline != nullptr ? static_cast<std::size_t>(newline - text.data()) : text.size();
    benchmark::DoNotOptimize(text.data() + start);
    ++lines;
    start = stop + 1;
  }
  return lines;
}

void BM_ParseQuoteText(benchmark::State& state) {
  const std::string& text = utf8_answer();
  for (auto _ : state) {
    auto quotes = parse_quote_text(text);
    if (quotes.size() != kLines) state.SkipWithError("not every line parsed");
    benchmark::DoNotOptimize(quotes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseQuoteText);

void BM_DecodeGb18030(benchmark::State& state) {
  const std::string& bytes = gb18030_answer();
  if (decode_body(bytes, "application/javascript; charset=GB18030") != utf8_answer()) {
    state.SkipWithError("decoding does not give back the text");
  }
  for (auto _ : state) {
    std::string text = decode_body(bytes, "application/javascript; charset=GB18030");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeGb18030);

// The floor, over the UTF-8 text the parser reads and over the GB18030 bytes the decoder reads.
void BM_MemchrSplit(benchmark::State& state) {
  const std::string& bytes = state.range(0) == 0 ? utf8_answer() : gb18030_answer();
  for (auto _ : state) {
    if (split_lines(bytes) != kLines) state.SkipWithError("line count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(state.range(0) == 0 ? "utf8" : "gb18030");
}
BENCHMARK(BM_MemchrSplit)->Arg(0)->Arg(1);

}  // namespace
}  // namespace moravik::bench
