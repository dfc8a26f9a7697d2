// The decisions the desktop window makes about what the page sends it: which
// invocation a script message carries, where a navigation may go, where a download
// is saved. Kept free of GTK so that they can be tested without a display.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravik {

// The scheme and host the page is served under: moravik://app/. A host keeps the
// origin a real one, so 'self' in the policy means the page's own files and absolute
// paths such as /assets/x.js resolve against it.
inline constexpr std::string_view kPageScheme = "moravik";
inline constexpr std::string_view kPageOrigin = "moravik://app";

struct Invocation {
  std::string name;
  // The argument value exactly as the page wrote it, a view into the message; the
  // dispatcher reads it, so passwords are never copied or re-serialised here.
  std::string_view args_json;
};

// Whether a permission query is answered "granted": notifications, for the page's own
// origin only. Every other permission, and every other origin, is denied.
bool may_show_notifications(std::string_view origin, std::string_view permission);

// Reads a script message of the form {"name": "<command>", "args": <value>}. Both keys
// are required and no others are accepted. The args value is only delimited here (its
// brackets and strings); the dispatcher parses it. The error is a readable text. A message
// over its command's limit is refused as the browser carrier refuses such a body; one
// over the largest limit of all is refused unread.
std::expected<Invocation, std::string> parse_invocation(std::string_view message);

// A notification's text for a notification server that reads markup in it: &, < and >
// as entities, so that a stock name (from the quote service or an import) shows as the
// characters it is and never becomes bold text, a link or an image.
std::string escape_notification_markup(std::string_view text);

// The application id that makes the window one per data folder on the session bus:
// the product's identifier and a hash of the folder's path, a valid id for any path.
std::string window_application_id(const std::filesystem::path& data_folder);

enum class Navigation {
  Allow,     // the page's own files, or blob: (the export download)
  External,  // http, https, mailto, tel: handed to the system when opened as a new window
  Refuse,    // everything else: the web view never leaves the page
};

Navigation classify_navigation(std::string_view uri);

// Where a download named `suggested` goes in `folder`: only the last path component of
// the suggestion is used, and an existing file is never overwritten: "a.json" becomes
// "a (1).json", "a (2).json", ... An unusable suggestion ("", ".", "..") becomes
// "download".
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested);

// A saved file's path as the page shows it: under `home` it starts with "~/".
std::string shown_path(const std::filesystem::path& file, const std::filesystem::path& home);

// The script that tells the page where an export was saved: a `moravik-exported` event
// whose detail is `shown` (any text; bytes that are no UTF-8 are replaced).
std::string exported_script(std::string_view shown);

// The command the page sends to open the download folder in the file manager. It
// reaches the window, never the backend, and opens only that one folder.
inline constexpr std::string_view kOpenDownloadFolder = "open_download_folder";

// The window's zoom levels: Ctrl+= and Ctrl+- move one step from the level shown (a level
// between steps goes to the next one in that direction), and stop at the ends.
double next_zoom(double current, int direction);
// The zoom the window kept in the data folder, or 1 for anything it did not write.
double read_zoom(std::string_view text);
std::string zoom_text(double level);

}  // namespace moravik
