// Stock codes as people type them, turned into the form the quote service knows: an
// A-share's exchange prefix and six digits ("sh600519"), a Hong Kong stock's "hk" and
// five digits ("hk00700"), a US ticker after "gb_" ("gb_aapl", a share class after "$":
// "gb_brk$b"), an open-end fund's "f_" and six digits ("f_000001"). The page's add
// dialog applies the same rules, so a code reads the same whichever way it came in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravik {

// The canonical code, or nothing when the text is no stock code we can place.
// - Bare six digits: the exchange follows from the leading digits (Beijing 920, Shanghai
//   600/601/603/605/688/689/900 and funds 50–58, Shenzhen 000–003/300–302/200/201/399
//   and funds 15–16).
// - A two-letter exchange before or after the digits, with at most one of ". - _ space"
//   between: "SH600519", "sh.600519", "600519.SH". "ss" is read as Shanghai only after
//   the digits, as some sites write it. An explicit prefix is kept as given.
// - Full-width forms from a Chinese input method count as their ASCII forms (NFKC), the
//   ideographic full stop as ".", and surrounding white space is dropped.
// - Hong Kong: five bare digits, or one to five digits with "hk" before or after them
//   ("HK00700", "700.HK"), zero-padded to five.
// - US: a ticker of one to five letters with an optional class ("AAPL", "BRK.B"), with
//   "gb_" before or ".US" after it. The class's dot is kept as "$", the way the quote
//   service is asked for it, so the stored code is sent as it stands.
// - Open-end funds: "f_" and six digits, or six digits and ".OF". Six digits alone are
//   always read as an exchange code above.
std::optional<std::string> normalize_stock_code(std::string_view text);

enum class Market { AShare, HongKong, UnitedStates, Fund };

// The market of a canonical code (or of a code as the service names it, e.g. "hkHSI").
Market market_of(std::string_view code);

}  // namespace moravik
