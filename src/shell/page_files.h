// The page files embedded in the executable at build time, and how a request path
// finds one. Shared by the desktop window and the browser carrier.
#pragma once

#include <string>
#include <string_view>

namespace moravik {

struct PageFile {
  std::string_view path;        // "index.html", "assets/index-1a2b3c.js"
  std::string_view media_type;  // "text/html; charset=utf-8", ...
  std::string_view bytes;
};

// Every HTML answer carries this policy. The page loads one script and one style sheet
// of its own and talks only to its own origin (quotes come through the backend); it
// sets styles through the DOM, which the policy does not govern. Nothing may give it
// another base address, submit a form anywhere, or frame it.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Removes one trailing "/", percent-decodes, treats "" as "index.html", drops the
// leading "/", then tries path, path + ".html", path + "/index.html", "index.html".
// Null only if the build embedded no index.html.
const PageFile* find_page_file(std::string_view request_path);

bool is_html(const PageFile& file);

// %XX becomes its byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace moravik
