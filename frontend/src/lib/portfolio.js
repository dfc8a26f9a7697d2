// What a holding is worth and what it made: the figures of one row, their sums over the
// rows shown, and the order of the rows. Pure functions of stocks and quotes, so the
// page renders from them and the tests read them directly.
import { currencyOf, marketOf, marketsOf } from './codes.js';
import { shanghaiTime } from './market.js';
import { grouped } from './format.js';
import { compareText } from './order.js';

const isNumber = (x) => typeof x === 'number' && Number.isFinite(x);

// The indexes over the watchlist. Their codes go in the watchlist's own quote
// request; a row only ever shows the quote of its own exact code, so the index sh000001
// never lands on the bank sz000001.
export const INDEXES = [
  { code: 'sh000001', name: '上证指数' },
  { code: 'sz399001', name: '深证成指' },
  { code: 'sz399006', name: '创业板指' },
  { code: 'sh000300', name: '沪深300' },
  { code: 'sh000688', name: '科创50' },
  { code: 'bj899050', name: '北证50' },
];

// Indexes shown only while the list holds stocks of their market.
export const MARKET_INDEXES = [
  { code: 'hkHSI', name: '恒生指数', market: 'hk' },
  { code: 'gb_$dji', name: '道琼斯', market: 'us' },
];

// The indexes over a list: the A-share ones, then Hong Kong's and the US's when
// the list holds such stocks.
export function indexesFor(stocks) {
  const markets = new Set(marketsOf(stocks));
  return [...INDEXES, ...MARKET_INDEXES.filter((i) => markets.has(i.market)).map(({ code, name }) => ({ code, name }))];
}

// The codes of one refresh: the list's in list order, then the indexes it lacks.
export function quoteCodes(stocks) {
  const codes = stocks.map((s) => s.code);
  const held = new Set(codes);
  for (const { code } of indexesFor(stocks)) if (!held.has(code)) codes.push(code);
  return codes;
}

// A price of 0 means no trade yet today (before the opening auction, or halted), not a
// fall to nothing: the previous close stands in for the price and there is no change.
// A quote whose line could not be read (`error`) counts as none. An open-end fund has one
// net value a day: its change is "today's" only when that value is of today (Shanghai
// time, `now` in ms); yesterday's value seen today made nothing today.
export function quoteFigures(quote, now = Date.now()) {
  if (!quote || quote.error) return null;
  if (quote.current_price === 0) {
    const status = quote.status ?? '';
    return {
      name: quote.name,
      traded: false,
      halted: status !== '' && status !== '00',
      price: quote.prev_close,
      change: null,
      percent: null,
      todayChange: 0,
    };
  }
  return {
    name: quote.name,
    traded: true,
    halted: false,
    price: quote.current_price,
    change: quote.change,
    percent: quote.change_percent,
    todayChange: marketOf(quote.code) === 'fund' && quote.date !== shanghaiTime(now).date ? null : quote.change,
  };
}

// Each figure is a number or null ("--"). Market value needs a quote and a quantity;
// profit needs a cost above 0 as well.
export function rowFigures(stock, quote) {
  const q = quoteFigures(quote);
  const quantity = stock.quantity;
  const cost = stock.cost_price;
  const held = q !== null && isNumber(q.price) && quantity !== 0;
  const costed = held && isNumber(cost) && cost > 0;
  return {
    quote: q,
    // Cost, value and profit are in the currency of the stock's market.
    currency: currencyOf(stock.code).code,
    // The service's line for the code could not be read: the row says so.
    error: quote?.error || null,
    price: q && isNumber(q.price) ? q.price : null,
    marketValue: held ? quantity * q.price : null,
    profit: costed ? (q.price - cost) * quantity : null,
    profitPercent: costed ? ((q.price - cost) / cost) * 100 : null,
    costBasis: costed ? cost * quantity : null,
    todayProfit: held && isNumber(q.todayChange) ? q.todayChange * quantity : null,
  };
}

// Sums over rows: a row adds only the figures it shows; a sum nothing adds to is null.
export function summarize(figures) {
  let marketValue = null;
  let profit = null;
  let costBasis = 0;
  let todayProfit = null;
  for (const f of figures) {
    if (f.marketValue !== null) marketValue = (marketValue ?? 0) + f.marketValue;
    if (f.profit !== null) {
      profit = (profit ?? 0) + f.profit;
      costBasis += f.costBasis;
    }
    if (f.todayProfit !== null) todayProfit = (todayProfit ?? 0) + f.todayProfit;
  }
  const profitPercent = profit !== null && costBasis > 0 ? (profit / costBasis) * 100 : null;
  return { marketValue, profit, profitPercent, todayProfit };
}

// The sums of summarize for each currency present, yuan first, then HKD and USD: money in
// different currencies is never added up (there is no exchange rate we could vouch for).
const CURRENCY_ORDER = ['CNY', 'HKD', 'USD'];
export function summarizeByCurrency(figures) {
  const groups = new Map();
  for (const f of figures) {
    const currency = f.currency ?? 'CNY';
    if (!groups.has(currency)) groups.set(currency, []);
    groups.get(currency).push(f);
  }
  if (groups.size === 0) groups.set('CNY', []);
  return [...groups]
    .sort(([a], [b]) => CURRENCY_ORDER.indexOf(a) - CURRENCY_ORDER.indexOf(b))
    .map(([currency, list]) => ({ currency, ...summarize(list) }));
}

// What the stocks cost (cost price × quantity, as the dashboard's total), one sum per
// currency present, yuan first: [{ currency, cost }].
export function costByCurrency(stocks) {
  const sums = new Map();
  for (const s of stocks) {
    const currency = currencyOf(s.code).code;
    sums.set(currency, (sums.get(currency) ?? 0) + s.cost_price * s.quantity);
  }
  return [...sums]
    .sort(([a], [b]) => CURRENCY_ORDER.indexOf(a) - CURRENCY_ORDER.indexOf(b))
    .map(([currency, cost]) => ({ currency, cost }));
}

const SYMBOLS = { CNY: '¥', HKD: 'HK$', USD: 'US$' };
export const currencySymbol = (currency) => SYMBOLS[currency] ?? '¥';

// Money as on the dashboard: the currency's symbol ("¥" unless told), two decimals, no
// grouping. A signed figure puts its sign before the symbol, taken from the unrounded
// value like the change columns.
export function money(x, currency = 'CNY') {
  return isNumber(x) ? `${currencySymbol(currency)}${x.toFixed(2)}` : '--';
}

export function signedMoney(x, currency = 'CNY') {
  if (!isNumber(x)) return '--';
  return `${x >= 0 ? '+' : '-'}${currencySymbol(currency)}${Math.abs(x).toFixed(2)}`;
}

// A row's money figure as the list shows it: yuan bare, as it always was; other
// currencies with their symbol after any sign ("+HK$12.00"). "--" stays.
export function withCurrency(text, currency) {
  if (currency === 'CNY' || currency === undefined || text === '--') return text;
  const sign = text.startsWith('+') || text.startsWith('-') ? text[0] : '';
  return `${sign}${currencySymbol(currency)}${text.slice(sign.length)}`;
}

// One figure of summarizeByCurrency's sums, each currency's after the other: "¥1.00 · HK$2.00".
export function moneyPerCurrency(sums, key, signed = false) {
  return sums.map((s) => (signed ? signedMoney(s[key], s.currency) : money(s[key], s.currency))).join(' · ');
}

// Money on the watchlist's summary line, where a whole figure has room: thousands
// grouped as in the list's 持仓 column ("¥173,350.00"). A signed figure takes its sign
// from the value as shown, like the list's profit columns: "+¥1,750.00", "-HK$300.00",
// and a figure that rounds to nothing has none ("¥0.00").
export function groupedMoney(x, currency = 'CNY', signed = false) {
  if (!isNumber(x)) return '--';
  const digits = grouped(Math.abs(x));
  const zero = Number(digits.replaceAll(',', '')) === 0;
  const sign = zero ? '' : x < 0 ? '-' : signed ? '+' : '';
  return `${sign}${currencySymbol(currency)}${digits}`;
}

export function groupedMoneyPerCurrency(sums, key, signed = false) {
  return sums.map((s) => groupedMoney(s[key], s.currency, signed)).join(' · ');
}

export function signedPercent(x) {
  if (!isNumber(x)) return '--';
  return `${x >= 0 ? '+' : ''}${x.toFixed(2)}%`;
}

// The sortable columns and the value each sorts by; null sorts last either way.
export const SORT_COLUMNS = [
  { key: 'code', label: '代码', text: true, value: (s) => s.code },
  { key: 'name', label: '名称', text: true, value: (s, r) => shownName(s, r) },
  { key: 'price', label: '现价', value: (s, r) => r.price },
  { key: 'change', label: '涨跌', value: (s, r) => r.quote?.change ?? null },
  { key: 'percent', label: '涨幅', value: (s, r) => r.quote?.percent ?? null },
  { key: 'cost', label: '成本', value: (s) => (isNumber(s.cost_price) && s.cost_price > 0 ? s.cost_price : null) },
  { key: 'quantity', label: '持仓', value: (s) => (s.quantity !== 0 ? s.quantity : null) },
  { key: 'marketValue', label: '市值', value: (s, r) => r.marketValue },
  { key: 'profit', label: '盈亏', value: (s, r) => r.profit },
];

export function shownName(stock, figures) {
  return figures.quote?.name || stock.name;
}

// A click on a heading: a new column starts in its natural direction (numbers largest
// first, text in order), a second click reverses it, a third returns to the stored order.
export function nextSort(sort, key, columns = SORT_COLUMNS) {
  const column = columns.find((c) => c.key === key);
  const first = column.text ? 'asc' : 'desc';
  if (!sort || sort.key !== key) return { key, dir: first };
  if (sort.dir === first) return { key, dir: first === 'asc' ? 'desc' : 'asc' };
  return null;
}

// Rows are { stock, figures }; the stored order breaks ties and is kept when `sort` is
// null. Each value is read once into a flat array and the positions are sorted, so a
// comparison touches two array slots and no row object.
// `columns` may be another table of the same shape; its `value` also gets the row, and a
// text column may bring its own `compare`.
export function sortRows(rows, sort, columns = SORT_COLUMNS) {
  if (!sort) return rows;
  const column = columns.find((c) => c.key === sort.key);
  if (!column) return rows;
  const sign = sort.dir === 'asc' ? 1 : -1;
  const n = rows.length;
  const order = new Array(n);
  for (let i = 0; i < n; i += 1) order[i] = i;
  let compare;
  if (column.text) {
    const compareTexts = column.compare ?? compareText;
    const texts = new Array(n);
    for (let i = 0; i < n; i += 1) {
      const v = column.value(rows[i].stock, rows[i].figures, rows[i]);
      texts[i] = typeof v === 'string' ? v : null;
    }
    compare = (i, j) => {
      const a = texts[i];
      const b = texts[j];
      if (a === null || b === null) return a === b ? i - j : a === null ? 1 : -1;
      return sign * compareTexts(a, b) || i - j;
    };
  } else {
    // NaN marks a row without a value.
    const numbers = new Float64Array(n);
    for (let i = 0; i < n; i += 1) {
      const v = column.value(rows[i].stock, rows[i].figures, rows[i]);
      numbers[i] = isNumber(v) ? v : Number.NaN;
    }
    compare = (i, j) => {
      const a = numbers[i];
      const b = numbers[j];
      if (Number.isNaN(a) || Number.isNaN(b)) {
        if (Number.isNaN(a) && Number.isNaN(b)) return i - j;
        return Number.isNaN(a) ? 1 : -1;
      }
      if (a === b) return i - j;
      return a < b ? -sign : sign;
    };
  }
  order.sort(compare);
  const sorted = new Array(n);
  for (let k = 0; k < n; k += 1) sorted[k] = rows[order[k]];
  return sorted;
}
