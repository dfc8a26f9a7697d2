// Stock codes as people type them, turned into the form the quote service knows: an
// A-share's exchange prefix and six digits ("sh600519"), a Hong Kong stock's "hk" and five
// digits ("hk00700"), a US ticker after "gb_" ("gb_aapl"; a share class after "$":
// "gb_brk$b"), an open-end fund's "f_" and six digits ("f_000001"). The backend applies
// the same rules to imports.

export const CODE_FORMAT_ERROR = '股票代码格式不正确';

// Bare six digits: the exchange follows from the leading digits. Longer prefixes stand
// before the shorter ones they contain, and Beijing's "92" before any rule for "9".
const BY_PREFIX = [
  ['920', 'bj'],
  ['600', 'sh'], ['601', 'sh'], ['603', 'sh'], ['605', 'sh'],
  ['688', 'sh'], ['689', 'sh'], ['900', 'sh'],
  ['000', 'sz'], ['001', 'sz'], ['002', 'sz'], ['003', 'sz'],
  ['300', 'sz'], ['301', 'sz'], ['302', 'sz'], ['200', 'sz'], ['201', 'sz'],
  ['399', 'sz'],
  // funds: 50–58 in Shanghai, 15–16 in Shenzhen
  ['50', 'sh'], ['51', 'sh'], ['52', 'sh'], ['53', 'sh'], ['54', 'sh'],
  ['55', 'sh'], ['56', 'sh'], ['57', 'sh'], ['58', 'sh'],
  ['15', 'sz'], ['16', 'sz'],
];

// "ss" is how some sites write Shanghai in a suffix ("600519.SS").
const EXCHANGES = { sh: 'sh', ss: 'sh', sz: 'sz', bj: 'bj' };

const PREFIXED = /^([a-z]{2})[.\-_ ]?(\d{6})$/;
const SUFFIXED = /^(\d{6})[.\-_ ]?([a-z]{2})$/;

function exchangeOf(digits) {
  for (const [prefix, exchange] of BY_PREFIX) if (digits.startsWith(prefix)) return exchange;
  return null;
}

const HK_PREFIXED = /^hk[.\-_ ]?(\d{1,5})$/;
const HK_SUFFIXED = /^(\d{1,5})[.\-_ ]?hk$/;
const US_TICKER = /^([a-z]{1,5})(?:[.$]([a-z]{1,2}))?$/;
const FUND = /^(?:f_(\d{6})|(\d{6})[.\-_ ]of)$/;

// Hong Kong: five bare digits, or one to five digits with "hk" before or after them.
function hongKongCode(s) {
  const m = /^\d{5}$/.test(s) ? [s, s] : HK_PREFIXED.exec(s) ?? HK_SUFFIXED.exec(s);
  if (!m || /^0+$/.test(m[1])) return null;
  return 'hk' + m[1].padStart(5, '0');
}

// A US ticker with an optional share class, after "gb_" or before ".us"; the class's dot
// is kept as "$", the way the service is asked for it.
function usCode(s) {
  const bare = s.startsWith('gb_') ? s.slice(3) : s.endsWith('.us') ? s.slice(0, -3) : s;
  const m = US_TICKER.exec(bare);
  if (!m) return null;
  return 'gb_' + m[1] + (m[2] ? '$' + m[2] : '');
}

function aShareCode(s) {
  if (/^\d{6}$/.test(s)) {
    const exchange = exchangeOf(s);
    return exchange ? exchange + s : null;
  }
  const m = PREFIXED.exec(s);
  if (m) return m[1] in EXCHANGES && m[1] !== 'ss' ? EXCHANGES[m[1]] + m[2] : null;
  const n = SUFFIXED.exec(s);
  if (n) return n[2] in EXCHANGES ? EXCHANGES[n[2]] + n[1] : null;
  return null;
}

function comparable(text) {
  return String(text ?? '')
    .normalize('NFKC')
    .replace(/\u3002/g, '.')
    .trim()
    .toLowerCase();
}

// The canonical code, or null when the text is no stock code we can place. Full-width
// characters from a Chinese input method count as their ASCII forms. Six digits alone are
// an exchange code; `fundCode` reads them as a fund.
export function normalizeCode(text) {
  const s = comparable(text);
  const fund = FUND.exec(s);
  return aShareCode(s) ?? hongKongCode(s) ?? (fund ? 'f_' + (fund[1] ?? fund[2]) : null) ?? usCode(s);
}

// Six digits read as an open-end fund, for the add dialog's 基金 choice.
export function fundCode(text) {
  const s = comparable(text);
  if (/^\d{6}$/.test(s)) return 'f_' + s;
  const code = normalizeCode(s);
  return code?.startsWith('f_') ? code : null;
}

// The market a code belongs to: 'a' (Shanghai, Shenzhen, Beijing), 'hk', 'us' or 'fund'.
export function marketOf(code) {
  const c = String(code ?? '');
  if (c.startsWith('hk')) return 'hk';
  if (c.startsWith('gb_')) return 'us';
  if (c.startsWith('f_')) return 'fund';
  return 'a';
}

// The markets a list's codes belong to, each once, in the order first met: what the
// market states, the refresh timer and the indexes shown depend on, worked out in one walk.
export function marketsOf(stocks) {
  const found = new Set();
  for (const s of stocks) found.add(marketOf(s.code));
  return [...found];
}

export const MARKET_NAMES = { a: 'A股', hk: '港股', us: '美股', fund: '基金' };

// Currency of a market's prices and of a cost entered for it.
export const CURRENCIES = {
  a: { code: 'CNY', symbol: '¥' },
  hk: { code: 'HKD', symbol: 'HK$' },
  us: { code: 'USD', symbol: 'US$' },
  fund: { code: 'CNY', symbol: '¥' },
};

export function currencyOf(code) {
  return CURRENCIES[marketOf(code)];
}

// The code as people write it: "AAPL", "BRK.B", "00700", "000001"; an A-share keeps its
// exchange prefix.
export function displayCode(code) {
  const c = String(code ?? '');
  if (c.startsWith('gb_')) return c.slice(3).replace('$', '.').toUpperCase();
  if (c.startsWith('hk')) return c.slice(2).toUpperCase();
  if (c.startsWith('f_')) return c.slice(2);
  return c;
}

// The markets a typed text could mean, when it could mean more than one: six digits are an
// exchange code or a fund, five digits a Hong Kong stock. [] when the text is plain.
export function marketChoices(text) {
  const s = comparable(text);
  if (/^\d{6}$/.test(s)) {
    const a = aShareCode(s);
    return a ? [{ market: 'a', code: a }, { market: 'fund', code: 'f_' + s }] : [{ market: 'fund', code: 'f_' + s }];
  }
  return [];
}
