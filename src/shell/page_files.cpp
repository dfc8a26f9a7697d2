/*
 * Maps a request path to an embedded file by exact, case-sensitive search of a constant table.
 * Candidate names are tried in turn, so an unknown path yields index.html. Returned pointers point
 * into the table; callers must not free them.
 */
#include "shell/page_files.h"

#include <cstddef>
#include <string>

namespace moravik {

// Inside the unnamed namespace these would get internal linkage and miss their definitions.
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

namespace {

const PageFile* lookup(std::string_view path) {
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (kPageFiles[i].path == path) return &kPageFiles[i];
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A final "%41" still decodes, while "%4" stays. Output is not rescanned: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const PageFile* find_page_file(std::string_view request_path) {
  // Runs before decoding, so "/a/" loses its slash but "/a%2F" keeps the encoded one.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  if (const PageFile* file = lookup(path)) return file;
  if (const PageFile* file = lookup(path + ".html")) return file;
  if (const PageFile* file = lookup(path + "/index.html")) return file;
  return lookup("index.html");
}

bool is_html(const PageFile& file) {
  // A prefix match, since a charset may follow.
  return file.media_type.starts_with("text/html");
}

}  // namespace moravik
