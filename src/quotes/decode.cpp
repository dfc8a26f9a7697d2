// Turns a response body into UTF-8 text the way a browser would: byte-order mark first,
// then the charset named by Content-Type (labels of the WHATWG Encoding Standard), else
// UTF-8. Decoding never fails: a malformed sequence becomes U+FFFD.
//
// UTF-8 (the default and by far the commonest case) is decoded here without ICU; the
// legacy encodings go through ICU converters; the three encodings ICU has no converter
// for (replacement, x-user-defined, ISO-8859-16) are done by hand.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "quotes/quotes.h"

namespace moravik {
namespace {

// Picks one decoder for a body and runs it to get UTF-8. decode_body acts on a byte-order mark if
// there is one; otherwise charset_parameter extracts a label from Content-Type and
// encoding_for_label looks it up in kLabels. Either way the choice is an Encoding, which decode_as
// turns into a call by switching on its Scheme. No decoder keeps state between calls, and a step
// that cannot be set up falls back to decode_utf8 instead of reporting an error.
enum class Scheme { Utf8, Icu, Replacement, UserDefined, Iso8859_16 };

// Entries have identity as well as content: kLabels points at them and decode_with_icu compares an
// address with &kGb18030. Pass them by reference; a copy of kGb18030 would lose its special
// handling of byte 0x80.
struct Encoding {
  Scheme scheme;
  // ucnv_open reads a null name as a request for the platform's default converter, so decode_as
  // must branch on scheme before this field is used.
  const char* icu_name;  // only for Scheme::Icu
};

// These constants sit at namespace scope because the constexpr kLabels table stores their
// addresses, which needs static storage.
constexpr Encoding kUtf8{Scheme::Utf8, nullptr};
constexpr Encoding kIbm866{Scheme::Icu, "ibm-866"};
constexpr Encoding kIso8859_2{Scheme::Icu, "ISO-8859-2"};
constexpr Encoding kIso8859_3{Scheme::Icu, "ISO-8859-3"};
constexpr Encoding kIso8859_4{Scheme::Icu, "ISO-8859-4"};
constexpr Encoding kIso8859_5{Scheme::Icu, "ISO-8859-5"};
constexpr Encoding kIso8859_6{Scheme::Icu, "ISO-8859-6"};
constexpr Encoding kIso8859_7{Scheme::Icu, "ISO-8859-7"};
// ISO-8859-8-I differs from ISO-8859-8 only in how text is laid out, not in its bytes.
constexpr Encoding kIso8859_8{Scheme::Icu, "ISO-8859-8"};
constexpr Encoding kIso8859_10{Scheme::Icu, "ISO-8859-10"};
constexpr Encoding kIso8859_13{Scheme::Icu, "ISO-8859-13"};
constexpr Encoding kIso8859_14{Scheme::Icu, "ISO-8859-14"};
constexpr Encoding kIso8859_15{Scheme::Icu, "ISO-8859-15"};
constexpr Encoding kIso8859_16{Scheme::Iso8859_16, nullptr};
constexpr Encoding kKoi8R{Scheme::Icu, "KOI8-R"};
constexpr Encoding kKoi8U{Scheme::Icu, "KOI8-U"};
constexpr Encoding kMacintosh{Scheme::Icu, "macintosh"};
constexpr Encoding kWindows874{Scheme::Icu, "windows-874"};
constexpr Encoding kWindows1250{Scheme::Icu, "windows-1250"};
constexpr Encoding kWindows1251{Scheme::Icu, "windows-1251"};
constexpr Encoding kWindows1252{Scheme::Icu, "windows-1252"};
constexpr Encoding kWindows1253{Scheme::Icu, "windows-1253"};
constexpr Encoding kWindows1254{Scheme::Icu, "windows-1254"};
constexpr Encoding kWindows1255{Scheme::Icu, "windows-1255"};
constexpr Encoding kWindows1256{Scheme::Icu, "windows-1256"};
constexpr Encoding kWindows1257{Scheme::Icu, "windows-1257"};
constexpr Encoding kWindows1258{Scheme::Icu, "windows-1258"};
constexpr Encoding kMacCyrillic{Scheme::Icu, "x-mac-cyrillic"};
// Browsers decode everything labelled GBK or GB2312 as GB18030, its superset; servers
// that say "gb2312" routinely send characters outside it.
constexpr Encoding kGb18030{Scheme::Icu, "GB18030"};
// The web's Big5 is Big5 with the Hong Kong extensions.
constexpr Encoding kBig5{Scheme::Icu, "Big5-HKSCS"};
constexpr Encoding kEucJp{Scheme::Icu, "EUC-JP"};
constexpr Encoding kIso2022Jp{Scheme::Icu, "ISO-2022-JP"};
// The web's Shift_JIS and EUC-KR are the Windows code pages that extend them.
constexpr Encoding kShiftJis{Scheme::Icu, "windows-31j"};
constexpr Encoding kEucKr{Scheme::Icu, "windows-949"};
// Encodings a browser refuses to decode (they were used to smuggle markup past filters).
constexpr Encoding kReplacement{Scheme::Replacement, nullptr};
// The byte order is fixed by the name, so these converters are not expected to interpret a
// byte-order mark; decode_body strips it before they see the text.
constexpr Encoding kUtf16Be{Scheme::Icu, "UTF-16BE"};
constexpr Encoding kUtf16Le{Scheme::Icu, "UTF-16LE"};
constexpr Encoding kUserDefined{Scheme::UserDefined, nullptr};

// Many labels share one Encoding, so a change to a constant reaches each spelling that points at
// it.
struct Label {
  std::string_view name;
  // Not null in any row, which lets encoding_for_label use nullptr to mean an unknown label.
  const Encoding* encoding;
};

// Every label of the Encoding Standard, lowercase.
// clang-format off
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", &kUtf8}, {"unicode11utf8", &kUtf8}, {"unicode20utf8", &kUtf8}, {"utf-8", &kUtf8},
    {"utf8", &kUtf8}, {"x-unicode20utf8", &kUtf8},
    {"866", &kIbm866}, {"cp866", &kIbm866}, {"csibm866", &kIbm866}, {"ibm866", &kIbm866},
    {"csisolatin2", &kIso8859_2}, {"iso-8859-2", &kIso8859_2}, {"iso-ir-101", &kIso8859_2},
    {"iso8859-2", &kIso8859_2}, {"iso88592", &kIso8859_2}, {"iso_8859-2", &kIso8859_2},
    {"iso_8859-2:1987", &kIso8859_2}, {"l2", &kIso8859_2}, {"latin2", &kIso8859_2},
    {"csisolatin3", &kIso8859_3}, {"iso-8859-3", &kIso8859_3}, {"iso-ir-109", &kIso8859_3},
    {"iso8859-3", &kIso8859_3}, {"iso88593", &kIso8859_3}, {"iso_8859-3", &kIso8859_3},
    {"iso_8859-3:1988", &kIso8859_3}, {"l3", &kIso8859_3}, {"latin3", &kIso8859_3},
    {"csisolatin4", &kIso8859_4}, {"iso-8859-4", &kIso8859_4}, {"iso-ir-110", &kIso8859_4},
    {"iso8859-4", &kIso8859_4}, {"iso88594", &kIso8859_4}, {"iso_8859-4", &kIso8859_4},
    {"iso_8859-4:1988", &kIso8859_4}, {"l4", &kIso8859_4}, {"latin4", &kIso8859_4},
    {"csisolatincyrillic", &kIso8859_5}, {"cyrillic", &kIso8859_5}, {"iso-8859-5", &kIso8859_5},
    {"iso-ir-144", &kIso8859_5}, {"iso8859-5", &kIso8859_5}, {"iso88595", &kIso8859_5},
    {"iso_8859-5", &kIso8859_5}, {"iso_8859-5:1988", &kIso8859_5},
    {"arabic", &kIso8859_6}, {"asmo-708", &kIso8859_6}, {"csiso88596e", &kIso8859_6},
    {"csiso88596i", &kIso8859_6}, {"csisolatinarabic", &kIso8859_6}, {"ecma-114", &kIso8859_6},
    {"iso-8859-6", &kIso8859_6}, {"iso-8859-6-e", &kIso8859_6}, {"iso-8859-6-i", &kIso8859_6},
    {"iso-ir-127", &kIso8859_6}, {"iso8859-6", &kIso8859_6}, {"iso88596", &kIso8859_6},
    {"iso_8859-6", &kIso8859_6}, {"iso_8859-6:1987", &kIso8859_6},
    {"csisolatingreek", &kIso8859_7}, {"ecma-118", &kIso8859_7}, {"elot_928", &kIso8859_7},
    {"greek", &kIso8859_7}, {"greek8", &kIso8859_7}, {"iso-8859-7", &kIso8859_7}, {"iso-ir-126", &kIso8859_7},
    {"iso8859-7", &kIso8859_7}, {"iso88597", &kIso8859_7}, {"iso_8859-7", &kIso8859_7},
    {"iso_8859-7:1987", &kIso8859_7}, {"sun_eu_greek", &kIso8859_7},
    {"csiso88598e", &kIso8859_8}, {"csisolatinhebrew", &kIso8859_8}, {"hebrew", &kIso8859_8},
    {"iso-8859-8", &kIso8859_8}, {"iso-8859-8-e", &kIso8859_8}, {"iso-ir-138", &kIso8859_8},
    {"iso8859-8", &kIso8859_8}, {"iso88598", &kIso8859_8}, {"iso_8859-8", &kIso8859_8},
    {"iso_8859-8:1988", &kIso8859_8}, {"visual", &kIso8859_8}, {"csiso88598i", &kIso8859_8},
    {"iso-8859-8-i", &kIso8859_8}, {"logical", &kIso8859_8},
    {"csisolatin6", &kIso8859_10}, {"iso-8859-10", &kIso8859_10}, {"iso-ir-157", &kIso8859_10},
    {"iso8859-10", &kIso8859_10}, {"iso885910", &kIso8859_10}, {"l6", &kIso8859_10}, {"latin6", &kIso8859_10},
    {"iso-8859-13", &kIso8859_13}, {"iso8859-13", &kIso8859_13}, {"iso885913", &kIso8859_13},
    {"iso-8859-14", &kIso8859_14}, {"iso8859-14", &kIso8859_14}, {"iso885914", &kIso8859_14},
    {"csisolatin9", &kIso8859_15}, {"iso-8859-15", &kIso8859_15}, {"iso8859-15", &kIso8859_15},
    {"iso885915", &kIso8859_15}, {"iso_8859-15", &kIso8859_15}, {"l9", &kIso8859_15},
    {"iso-8859-16", &kIso8859_16},
    {"cskoi8r", &kKoi8R}, {"koi", &kKoi8R}, {"koi8", &kKoi8R}, {"koi8-r", &kKoi8R}, {"koi8_r", &kKoi8R},
    {"koi8-ru", &kKoi8U}, {"koi8-u", &kKoi8U},
    {"csmacintosh", &kMacintosh}, {"mac", &kMacintosh}, {"macintosh", &kMacintosh},
    {"x-mac-roman", &kMacintosh},
    {"dos-874", &kWindows874}, {"iso-8859-11", &kWindows874}, {"iso8859-11", &kWindows874},
    {"iso885911", &kWindows874}, {"tis-620", &kWindows874}, {"windows-874", &kWindows874},
    {"cp1250", &kWindows1250}, {"windows-1250", &kWindows1250}, {"x-cp1250", &kWindows1250},
    {"cp1251", &kWindows1251}, {"windows-1251", &kWindows1251}, {"x-cp1251", &kWindows1251},
    // Browsers read text labelled Latin-1 or ASCII as windows-1252.
    {"ansi_x3.4-1968", &kWindows1252}, {"ascii", &kWindows1252}, {"cp1252", &kWindows1252},
    {"cp819", &kWindows1252}, {"csisolatin1", &kWindows1252}, {"ibm819", &kWindows1252},
    {"iso-8859-1", &kWindows1252}, {"iso-ir-100", &kWindows1252}, {"iso8859-1", &kWindows1252},
    {"iso88591", &kWindows1252}, {"iso_8859-1", &kWindows1252}, {"iso_8859-1:1987", &kWindows1252},
    {"l1", &kWindows1252}, {"latin1", &kWindows1252}, {"us-ascii", &kWindows1252},
    {"windows-1252", &kWindows1252}, {"x-cp1252", &kWindows1252},
    {"cp1253", &kWindows1253}, {"windows-1253", &kWindows1253}, {"x-cp1253", &kWindows1253},
    {"cp1254", &kWindows1254}, {"csisolatin5", &kWindows1254}, {"iso-8859-9", &kWindows1254},
    {"iso-ir-148", &kWindows1254}, {"iso8859-9", &kWindows1254}, {"iso88599", &kWindows1254},
    {"iso_8859-9", &kWindows1254}, {"iso_8859-9:1989", &kWindows1254}, {"l5", &kWindows1254},
    {"latin5", &kWindows1254}, {"windows-1254", &kWindows1254}, {"x-cp1254", &kWindows1254},
    {"cp1255", &kWindows1255}, {"windows-1255", &kWindows1255}, {"x-cp1255", &kWindows1255},
    {"cp1256", &kWindows1256}, {"windows-1256", &kWindows1256}, {"x-cp1256", &kWindows1256},
    {"cp1257", &kWindows1257}, {"windows-1257", &kWindows1257}, {"x-cp1257", &kWindows1257},
    {"cp1258", &kWindows1258}, {"windows-1258", &kWindows1258}, {"x-cp1258", &kWindows1258},
    {"x-mac-cyrillic", &kMacCyrillic}, {"x-mac-ukrainian", &kMacCyrillic},
    {"chinese", &kGb18030}, {"csgb2312", &kGb18030}, {"csiso58gb231280", &kGb18030}, {"gb2312", &kGb18030},
    {"gb_2312", &kGb18030}, {"gb_2312-80", &kGb18030}, {"gbk", &kGb18030}, {"iso-ir-58", &kGb18030},
    {"x-gbk", &kGb18030}, {"gb18030", &kGb18030},
    {"big5", &kBig5}, {"big5-hkscs", &kBig5}, {"cn-big5", &kBig5}, {"csbig5", &kBig5}, {"x-x-big5", &kBig5},
    {"cseucpkdfmtjapanese", &kEucJp}, {"euc-jp", &kEucJp}, {"x-euc-jp", &kEucJp},
    {"csiso2022jp", &kIso2022Jp}, {"iso-2022-jp", &kIso2022Jp},
    {"csshiftjis", &kShiftJis}, {"ms932", &kShiftJis}, {"ms_kanji", &kShiftJis}, {"shift-jis", &kShiftJis},
    {"shift_jis", &kShiftJis}, {"sjis", &kShiftJis}, {"windows-31j", &kShiftJis}, {"x-sjis", &kShiftJis},
    {"cseuckr", &kEucKr}, {"csksc56011987", &kEucKr}, {"euc-kr", &kEucKr}, {"iso-ir-149", &kEucKr},
    {"korean", &kEucKr}, {"ks_c_5601-1987", &kEucKr}, {"ks_c_5601-1989", &kEucKr}, {"ksc5601", &kEucKr},
    {"ksc_5601", &kEucKr}, {"windows-949", &kEucKr},
    {"csiso2022kr", &kReplacement}, {"hz-gb-2312", &kReplacement}, {"iso-2022-cn", &kReplacement},
    {"iso-2022-cn-ext", &kReplacement}, {"iso-2022-kr", &kReplacement}, {"replacement", &kReplacement},
    {"unicodefffe", &kUtf16Be}, {"utf-16be", &kUtf16Be},
    {"csunicode", &kUtf16Le}, {"iso-10646-ucs-2", &kUtf16Le}, {"ucs-2", &kUtf16Le}, {"unicode", &kUtf16Le},
    {"unicodefeff", &kUtf16Le}, {"utf-16", &kUtf16Le}, {"utf-16le", &kUtf16Le},
    {"x-user-defined", &kUserDefined},
};
// clang-format on

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Trims the label and scans the table from the top, returning a pointer to one of the shared
// constants, or nullptr for a blank or unknown label. The caller then falls back to UTF-8.
const Encoding* encoding_for_label(std::string_view label) {
  constexpr std::string_view kAsciiWhitespace = "\t\n\f\r ";
  const std::size_t first = label.find_first_not_of(kAsciiWhitespace);
  // Needed before the trim: with no other character left, first is npos and substr would throw
  // std::out_of_range.
  if (first == std::string_view::npos) return nullptr;
  // The length counts both ends: for " gbk " the first kept index is 1 and the last is 3, so 3 - 1
  // + 1 keeps three characters.
  label = label.substr(first, label.find_last_not_of(kAsciiWhitespace) - first + 1);
  for (const Label& entry : kLabels) {
    if (ascii_iequals(entry.name, label)) return entry.encoding;
  }
  return nullptr;
}

// --- Content-Type -----------------------------------------------------------------------

bool is_token_char(char c) {
  // Explicit ranges keep the answer independent of the locale and defined for negative char
  // values, neither of which std::isalnum promises.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The separators '/', ';', '=', the double quote and whitespace are absent from this set, and
  // that is what makes MediaTypeReader::token stop at them.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A forward-only cursor over a header value. Each method either consumes what it recognises or
// stops where the next character does not fit, so charset_parameter can read the grammar from left
// to right without backing up.
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : text_(text) {}

  // Equality is enough because pos_ moves by one at a time and only after a check that a character
  // is left.
  bool at_end() const { return pos_ == text_.size(); }
  // The end check comes first, so text_[pos_] is not read past the view.
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }
  // Consumes the character only on a match; on a mismatch the cursor stays put and the caller may
  // try something else.
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Returns an empty view, without moving, when the cursor is not on a token character; callers
  // treat that as a syntax error. The view points into the caller's text rather than a copy.
  std::string_view token() {
    const std::size_t start = pos_;
    while (!at_end() && is_token_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Call it after the opening quote has been taken. It builds its own string because backslashes
  // are dropped: the characters g\bk" give gbk, and the cursor ends just after the closing quote.
  std::optional<std::string> quoted_string() {
    std::string value;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        // A backslash as the last character has nothing to escape; without this check the next
        // line would read past the end.
        if (at_end()) return std::nullopt;
        // The escaped character is added without being examined, so an escaped quote does not
        // close the string.
        value += text_[pos_++];
      } else {
        value += c;
      }
    }
    return std::nullopt;  // no closing quote
  }

 private:
  // Not owned: the text passed to the constructor must outlive the reader and the views token
  // returns.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The charset parameter of a media type "type/subtype *(OWS ";" OWS [name=value])", or
// nothing when there is none or the value is not a well-formed media type.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  // One bad character anywhere rejects the whole value, even inside a quoted string or after a
  // good charset, so the parsing below sees nothing but printable ASCII and tabs.
  for (const char c : content_type) {
    // Where char is signed, a byte such as 0xB0 is negative; the cast makes it compare as 176,
    // above 0x7E.
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  MediaTypeReader reader(content_type);
  reader.skip_space();
  // The operands run from left to right and each consumes its part, so their order is the grammar:
  // type, slash, subtype. "text" fails at the slash and "/html" at the first token.
  if (reader.token().empty() || !reader.take('/') || reader.token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    reader.skip_space();
    if (reader.at_end()) break;
    // Whatever follows the subtype or a parameter must start with a semicolon, so "text/html
    // charset=gbk" yields nothing.
    if (!reader.take(';')) return std::nullopt;
    reader.skip_space();
    // A trailing semicolon, as in "text/html;", is accepted here.
    if (reader.at_end()) break;
    if (reader.peek(';')) continue;  // an empty parameter, as in "text/plain;;charset=gbk"
    const std::string_view name = reader.token();
    if (name.empty()) return std::nullopt;
    // No space may stand before or after the equals sign: "charset = gbk" is refused as malformed.
    // An error here also discards a charset found earlier, so "text/html;charset=gbk;x" yields
    // nothing.
    if (!reader.take('=')) return std::nullopt;
    std::string value;
    if (reader.take('"')) {
      auto quoted = reader.quoted_string();
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      const std::string_view token = reader.token();
      if (token.empty()) return std::nullopt;
      value = std::string(token);
    }
    // The first charset wins: with "charset=gbk;charset=utf-8" the second is still checked for
    // form and then ignored.
    if (!charset && ascii_iequals(name, "charset")) charset = std::move(value);
  }
  return charset;
}

// --- Decoders ---------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t code_point) {
  // Neither surrogates nor values above U+10FFFF are checked for; callers must pass valid code
  // points. The two callers here stay at or below U+F7FF.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    // The lead byte takes the bits above the low six: U+0104 gives 0xC0 | 4 and 0x80 | 4, that is
    // C4 84.
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // Four, six and six bits: U+20AC gives E2 82 AC.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Copies well-formed sequences through and replaces each maximal ill-formed subpart
// with one U+FFFD, as browsers do, so the same bytes give the same text everywhere.
std::string decode_utf8(std::string_view in) {
  std::string out;
  // Well-formed input comes out at the same size, so one allocation does. Malformed input may
  // grow, since a single bad byte becomes the three bytes of U+FFFD.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // Runs of ASCII are the bulk of a quote body.
    std::size_t run = i;
    while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80) ++run;
    out.append(in.data() + i, run - i);
    i = run;
    if (i == in.size()) break;

    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t needed = 0;
    // These bounds apply to the byte right after the lead. Narrowing them refuses a bad sequence
    // at its second byte: E0 80 80 breaks at the first 80, and each of the three bytes then gets
    // its own U+FFFD.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // 0xC0 and 0xC1 are left out because they could start nothing but overlong forms of ASCII.
    // They fall to the last branch with stray continuation bytes and 0xF5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;  // overlong
      if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;  // overlong
      if (lead == 0xF4) upper = 0x8F;  // beyond U+10FFFF
    } else {
      out += kReplacementChar;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    // The second condition stops at the end of the input, so a character cut off there leaves seen
    // below needed and becomes one U+FFFD.
    while (seen < needed && i + 1 + seen < in.size()) {
      const auto next = static_cast<unsigned char>(in[i + 1 + seen]);
      if (next < lower || next > upper) break;
      // Later continuation bytes have the full range 0x80 to 0xBF; keeping the narrowed bounds
      // would refuse valid text.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out.append(in.data() + i, needed + 1);
    } else {
      out += kReplacementChar;  // the byte that broke the sequence starts afresh
    }
    // Skips the lead and the continuation bytes accepted. For E4 BD 41 seen is 1, so i moves by 2:
    // the first two bytes become one U+FFFD and the 41 is read next as "A".
    i += 1 + seen;
  }
  return out;
}

// Keeps ASCII and moves each high byte into the private use area, so no byte is malformed and the
// original value can be recovered from the text.
std::string decode_user_defined(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      append_utf8(out, 0xF780 + byte - 0x80);
    }
  }
  return out;
}

// ISO-8859-16 from 0xA0 on; below that it is ISO-8859-1 (C1 controls included).
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Each byte is one character, so nothing can be malformed and no U+FFFD arises here.
std::string decode_iso8859_16(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned byte keeps the index in range: 0xA0 gives 0 and 0xFF gives 95, the last of the
    // 96 entries.
    append_utf8(out, byte < 0xA0 ? char32_t{byte} : char32_t{kIso8859_16High[byte - 0xA0]});
  }
  return out;
}

// Passed as the callback context for GB18030: browsers read a lone 0x80 there as the euro
// sign (as code page 936 did), where ICU's table has no mapping.
constexpr char kEuroAt0x80 = 1;

// ICU's own substitute callback writes U+001A for some code pages; a reader of the text
// should always see U+FFFD where bytes could not be read.
void substitute_replacement_char(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                                 int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this when a converter is reset, cloned or closed. Those calls carry no
  // unreadable bytes, so they must leave without writing.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  UChar unit = 0xFFFD;
  // The context is matched by address; the value stored in kEuroAt0x80 plays no part. The length
  // check leaves out an 0x80 that belongs to a longer unreadable sequence.
  if (context == &kEuroAt0x80 && length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80) unit = 0x20AC;
  *error = U_ZERO_ERROR;
  // The error had to be cleared first: ICU enters the callback with a failure code, under which
  // this call would do nothing and the conversion would stop. If the target is full, the call
  // reports an overflow, which the loop in decode_with_icu handles.
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, error);
}

// Lets Converter close the ICU handle on every return path of decode_with_icu, the early fallbacks
// included.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Works in two stages, bytes to UTF-16 through the ICU converter and then UTF-16 to UTF-8. A
// failure to open or configure the converter, or in the second stage, decodes the original bytes
// as UTF-8 instead.
std::string decode_with_icu(std::string_view in, const Encoding& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(encoding.icu_name, &status));
  if (U_FAILURE(status) || !converter) return decode_utf8(in);  // every name in the table exists; tested
  // U+FFFD for whatever the converter cannot read, never a stop.
  const void* context = &encoding == &kGb18030 ? &kEuroAt0x80 : nullptr;
  ucnv_setToUCallBack(converter.get(), substitute_replacement_char, context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return decode_utf8(in);

  // One unit per byte is the starting guess. The 16 spare units also keep the size above zero, so
  // doubling it makes room: 100 bytes start with 116 units and grow to 232.
  std::u16string units(in.size() + 16, u'\0');
  const char* source = in.data();
  const char* const source_end = source + in.size();
  UChar* target = units.data();
  while (true) {
    // ICU functions return at once when handed a failure code, so the overflow of the previous
    // round must be cleared.
    status = U_ZERO_ERROR;
    // Both pointers are advanced by the call, so after an overflow the next round resumes where
    // this one stopped. Flushing is right each time because the whole body is present: a character
    // cut off at its end counts as an error instead of waiting for more input.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr,
                   /*flush=*/true, &status);
    // Anything but a full buffer ends the loop, and the units written so far are kept.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // Resizing may move the storage and leave target dangling, so the position is saved as an
    // offset and the pointer rebuilt from it.
    const auto written = static_cast<std::size_t>(target - units.data());
    units.resize(units.size() * 2);
    target = units.data() + written;
  }
  // Drops the unused tail, which would otherwise reach the text as NUL characters.
  units.resize(static_cast<std::size_t>(target - units.data()));

  // A well-formed UTF-16 unit sequence needs at most three UTF-8 bytes per unit.
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  // Replaces an unpaired surrogate, which a UTF-16 body can contain, with U+FFFD instead of
  // failing. Lengths are int32_t here, so the buffer must stay below 2 GiB; a 4 MiB body at one
  // unit per byte needs 12 MiB.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return decode_utf8(in);
  // The buffer was sized for the worst case: 100 ASCII units reserve 300 bytes and use 100.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Takes the encoding by reference and hands the same object on, which keeps its address meaningful
// to decode_with_icu. A new Scheme needs a case here.
std::string decode_as(const Encoding& encoding, std::string_view in) {
  switch (encoding.scheme) {
    case Scheme::Utf8:
      return decode_utf8(in);
    case Scheme::Icu:
      return decode_with_icu(in, encoding);
    case Scheme::Replacement:
      // The whole stream is one error; an empty body stays empty.
      return in.empty() ? std::string() : std::string(kReplacementChar);
    case Scheme::UserDefined:
      return decode_user_defined(in);
    case Scheme::Iso8859_16:
      return decode_iso8859_16(in);
  }
  // Reached only when scheme holds none of the listed values; it gives every path a return.
  return decode_utf8(in);
}

}  // namespace

// A byte-order mark overrides content_type: a body starting with EF BB BF is read as UTF-8 even if
// the header says gbk.
std::string decode_body(std::string_view body, std::string_view content_type) {
  // The mark is cut off here and in the next two lines so that it does not show up as U+FEFF at
  // the start of the text.
  if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_as(kUtf16Le, body.substr(2));
  if (body.starts_with("\xFE\xFF")) return decode_as(kUtf16Be, body.substr(2));
  // Stays null both when no charset is given and when its label is unknown, so the two cases share
  // the UTF-8 default below.
  const Encoding* encoding = nullptr;
  if (const auto charset = charset_parameter(content_type)) encoding = encoding_for_label(*charset);
  return decode_as(encoding != nullptr ? *encoding : kUtf8, body);
}

}  // namespace moravik
