// Stock codes as people type them, turned into the form the quote service knows: an
// exchange prefix in lower case and six digits ("sh600519").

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

// The canonical code, or null when the text is no stock code we can place. Full-width
// characters from a Chinese input method count as their ASCII forms.
export function normalizeCode(text) {
  const s = String(text ?? '')
    .normalize('NFKC')
    .replace(/\u3002/g, '.')
    .trim()
    .toLowerCase();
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
