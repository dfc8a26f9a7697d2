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

// Every HTML answer carries this policy.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' https://*.sinajs.cn https://*.eastmoney.com; "
    "img-src 'self' asset: https://asset.localhost";

// Removes one trailing "/", percent-decodes, treats "" as "index.html", drops the
// leading "/", then tries path, path + ".html", path + "/index.html", "index.html".
// Null only if the build embedded no index.html.
const PageFile* find_page_file(std::string_view request_path);

bool is_html(const PageFile& file);

// %XX becomes its byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace moravik
