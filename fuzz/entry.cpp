// libFuzzer's entry point for one target, chosen at build time.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return moravik::fuzz::MORAVIK_FUZZ_ENTRY(data, size);
}
