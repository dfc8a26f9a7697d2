// Entry functions of the fuzz targets. Each takes one input and checks what must hold for
// every input; a broken promise aborts the process, so that both libFuzzer (under clang)
// and the corpus replay among the unit tests (under GCC) report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace moravik::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// First byte picks a command, the rest is its argument object: the whole dispatcher path
// (argument reader, record readers, guard, database, JSON answer) on a fresh in-memory
// database, unlocked.
int dispatch_arguments(const std::uint8_t* data, std::size_t size);
// The quote service's answer, raw and after decoding as GB18030.
int parse_quotes(const std::uint8_t* data, std::size_t size);
// The chart service's K-line and intraday answers.
int parse_kline(const std::uint8_t* data, std::size_t size);
int parse_minutes(const std::uint8_t* data, std::size_t size);
// First byte is the charset label's length, then the label, then the body.
int decode_text(const std::uint8_t* data, std::size_t size);
// Strict Base64, padded and unpadded.
int decode_base64(const std::uint8_t* data, std::size_t size);
// Password-hash strings.
int parse_phc(const std::uint8_t* data, std::size_t size);
// Sealed data keys, opened with a fixed key-encryption key.
int open_sealed_key(const std::uint8_t* data, std::size_t size);
// What the browser carrier's server has received: the head up to the first empty line,
// read under small limits.
int http_head(const std::uint8_t* data, std::size_t size);
// An imported CSV; what reads is written again and reads back the same.
int read_csv(const std::uint8_t* data, std::size_t size);

struct Target {
  std::string_view name;  // also the folder of its corpus
  Entry entry;
};

std::span<const Target> all_targets();

// The fixed key-encryption key of open_sealed_key, for making seeds that open.
std::span<const std::uint8_t> sealing_key();

}  // namespace moravik::fuzz
