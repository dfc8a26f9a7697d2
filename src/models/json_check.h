// Whether a text is one well-formed JSON document, decided without building anything and
// without writing a word of the text anywhere: the bodies that carry a password are
// checked with it before the JSON reader sees them, because the reader's own errors quote
// what it read last, and those messages are built and freed in memory nobody wipes.
#pragma once

#include <cstddef>
#include <string_view>

namespace moravik {

// RFC 8259 as the JSON reader takes it: whitespace around one value, strings of
// well-formed UTF-8 without control characters, escapes with paired surrogates. Nesting
// deeper than max_depth counts as malformed.
bool is_well_formed_json(std::string_view text, std::size_t max_depth);

}  // namespace moravik
