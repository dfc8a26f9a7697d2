/*
 * Cuts the text at each '$' into fields, then consumes them left to right with one cursor:
 * identifier, version, parameters, salt, hash. A version or parameter list is recognised by its
 * shape, and when it is absent the cursor stays put for the next test. The first broken rule ends
 * the parse with a message, so a partly filled result is not returned.
 */
#include "crypto/phc.h"

#include "crypto/base64.h"

namespace moravik {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
         c == '.' || c == '-';
}
bool is_name(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}
bool is_value(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_value_char(c)) return false;
  }
  return true;
}
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One bad pair rejects the whole list; repeated names are kept, in order.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> parse_params(
    std::string_view field) {
  std::vector<std::pair<std::string_view, std::string_view>> params;
  while (true) {
    const std::size_t comma = field.find(',');
    const std::string_view item = field.substr(0, comma);
    // The first '=' splits the pair. In "m=1=2" the value becomes "1=2", which is_value refuses.
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (!is_name(name) || !is_value(value)) return std::nullopt;
    params.emplace_back(name, value);
    if (comma == std::string_view::npos) return params;
    // After a trailing comma, as in "m=1,", the field is now empty, so the next pass finds no '='
    // and fails.
    field.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<PhcString, std::string> parse_phc_string(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::unexpected<std::string>("missing leading '$'");

  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(1);
  while (true) {
    const std::size_t dollar = rest.find('$');
    fields.push_back(rest.substr(0, dollar));
    // Refuses "$a$$b" and a trailing '$' alike, and means fields[0] exists below.
    if (fields.back().empty()) return std::unexpected<std::string>("empty field");
    if (dollar == std::string_view::npos) break;
    rest.remove_prefix(dollar + 1);
  }

  PhcString out;
  std::size_t next = 0;
  out.id = fields[next++];
  if (!is_name(out.id)) return std::unexpected<std::string>("invalid algorithm identifier");

  // The digits stay text, so a long version cannot overflow. A field such as "v=1,m=2" is taken
  // here too and refused, as ',' is no digit.
  if (next < fields.size() && fields[next].starts_with("v=")) {
    const std::string_view digits = fields[next].substr(2);
    if (!is_digits(digits)) return std::unexpected<std::string>("invalid version");
    out.version = digits;
    ++next;
  }
  // Salt and hash are Base64 and can never hold "=", so a field with "=" here is the parameter list.
  if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
    auto params = parse_params(fields[next]);
    if (!params) return std::unexpected<std::string>("invalid parameter list");
    out.params = std::move(*params);
    ++next;
  }
  if (next < fields.size()) {
    auto salt = base64_decode_unpadded(fields[next]);
    if (!salt) return std::unexpected("invalid salt encoding: " + salt.error());
    out.salt = std::move(*salt);
    ++next;
  }
  // A salt without a hash is accepted and leaves out.hash unset.
  if (next < fields.size()) {
    auto hash = base64_decode_unpadded(fields[next]);
    if (!hash) return std::unexpected("invalid hash encoding: " + hash.error());
    out.hash = std::move(*hash);
    ++next;
  }
  if (next < fields.size()) return std::unexpected<std::string>("too many fields");
  return out;
}

}  // namespace moravik
