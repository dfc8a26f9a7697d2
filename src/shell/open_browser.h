// Opens the browser carrier's address in the user's default browser (xdg-open).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravik {

// Hands `url` to xdg-open without putting it on a command line, where any local user
// could read the token in it (ps, /proc/PID/cmdline): xdg-open gets the path of a small
// page, readable by this user only, that forwards the browser to `url`. The page lives in
// $XDG_RUNTIME_DIR (else the temporary folder) and is removed when xdg-open fails;
// otherwise the caller removes it once the browser has arrived.
// Gives the page's path, or why nothing could be opened.
std::expected<std::filesystem::path, std::string> open_in_browser(std::string_view url);

}  // namespace moravik
