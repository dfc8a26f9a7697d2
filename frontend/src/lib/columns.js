// The watchlist's columns: the two that always show (code, name) and the figures the user
// picks and orders. Each figure column says how wide it is, what it sorts by and what it
// shows; a cell is { text, color }. A row is { stock, figures, quote }: the stored entry,
// its rowFigures and the quote as the service answered it.
import { compact, grouped, moveColor, moveText, priceDigits, signedCompact } from './format.js';
import { limitState, priceLimits } from './limits.js';
import { compareText } from './order.js';
import { displayCode, marketOf } from './codes.js';
import { shownName, withCurrency } from './portfolio.js';

const isNumber = (x) => typeof x === 'number' && Number.isFinite(x);
const SECONDARY = 'var(--text-secondary)';
const PRIMARY = 'var(--text-primary)';
const none = { text: '--', color: SECONDARY };

// Names sort by their pinyin (银行 after 平安), as every Chinese list does; the code
// points of Han characters follow no reading order.
const pinyinCollator = new Intl.Collator('zh-Hans-CN-u-co-pinyin', { numeric: true });
export const comparePinyin = (a, b) => pinyinCollator.compare(a, b) || compareText(a, b);

// A price of the quote (open, high, low): 0 means none today.
const quotePrice = (field) => (row) => {
  const v = row.quote?.[field];
  return isNumber(v) && v > 0 ? v : null;
};

// A price coloured against the previous close, as the quote screens do.
function priceCell(row, value) {
  if (value === null) return none;
  const base = row.quote?.prev_close;
  const color = isNumber(base) && base > 0 && value !== base ? (value > base ? 'var(--rise)' : 'var(--fall)') : PRIMARY;
  return { text: value.toFixed(priceDigits(row.stock.code)), color };
}

const tradedQuote = (row) => (row.figures.quote?.traded ? row.figures.quote : null);

function amplitude(row) {
  const q = row.quote;
  if (!tradedQuote(row) || !isNumber(q?.high) || !isNumber(q?.low) || !(q?.prev_close > 0)) return null;
  return ((q.high - q.low) / q.prev_close) * 100;
}

// Volume in 手 (lots of 100 shares): whole lots below 10,000, then 万 and 亿.
function lotsText(lots) {
  return Math.abs(lots) < 1e4 ? String(Math.round(lots)) : compact(lots);
}

export const FIGURE_COLUMNS = [
  {
    key: 'price',
    label: '现价',
    width: '62px',
    value: (row) => row.figures.price,
    cell: (row) => {
      const q = row.figures.quote;
      // No quote at all is not a stale price: "--" in the text colour.
      if (!q) return { text: '--', color: PRIMARY };
      if (!isNumber(row.figures.price)) return none;
      const text = row.figures.price.toFixed(priceDigits(row.stock.code));
      // A price that has not moved stays in the text colour; only its change greys.
      return { text, color: !q.traded ? SECONDARY : q.change === 0 ? PRIMARY : moveColor(q.change, 3) };
    },
  },
  {
    key: 'change',
    label: '涨跌',
    width: '54px',
    value: (row) => tradedQuote(row)?.change ?? null,
    cell: (row) => {
      const q = tradedQuote(row);
      const digits = priceDigits(row.stock.code);
      return q ? { text: moveText(q.change, digits), color: moveColor(q.change, digits) } : none;
    },
  },
  {
    key: 'percent',
    label: '涨幅',
    // Holds "-100.00%" and "+300.00%".
    width: '70px',
    value: (row) => tradedQuote(row)?.percent ?? null,
    cell: (row) => {
      const q = row.figures.quote;
      if (!q?.traded) return { text: q?.halted ? '停牌' : '--', color: SECONDARY };
      return { text: moveText(q.percent, 2, '%'), color: moveColor(q.percent) };
    },
  },
  { key: 'open', label: '今开', width: '62px', value: quotePrice('open'), cell: (row) => priceCell(row, quotePrice('open')(row)) },
  { key: 'high', label: '最高', width: '62px', value: quotePrice('high'), cell: (row) => priceCell(row, quotePrice('high')(row)) },
  { key: 'low', label: '最低', width: '62px', value: quotePrice('low'), cell: (row) => priceCell(row, quotePrice('low')(row)) },
  {
    key: 'prevClose',
    label: '昨收',
    width: '62px',
    value: quotePrice('prev_close'),
    cell: (row) => {
      const v = quotePrice('prev_close')(row);
      return v === null ? none : { text: v.toFixed(priceDigits(row.stock.code)), color: PRIMARY };
    },
  },
  {
    key: 'volume',
    label: '成交量',
    width: '66px',
    value: (row) => (row.quote?.volume > 0 && tradedQuote(row) ? row.quote.volume / 100 : null),
    cell: (row) => {
      // Funds and US lines carry none: "--", not a volume of nothing.
      const v = row.quote?.volume > 0 && tradedQuote(row) ? row.quote.volume / 100 : null;
      return v === null ? none : { text: lotsText(v), color: PRIMARY };
    },
  },
  {
    key: 'amount',
    label: '成交额',
    width: '67px',
    value: (row) => (row.quote?.amount > 0 && tradedQuote(row) ? row.quote.amount : null),
    cell: (row) => {
      const v = row.quote?.amount > 0 && tradedQuote(row) ? row.quote.amount : null;
      return v === null ? none : { text: compact(v), color: PRIMARY };
    },
  },
  {
    key: 'amplitude',
    label: '振幅',
    width: '58px',
    value: amplitude,
    cell: (row) => {
      const v = amplitude(row);
      return v === null ? none : { text: `${v.toFixed(2)}%`, color: PRIMARY };
    },
  },
  {
    key: 'cost',
    label: '成本',
    width: '58px',
    value: (row) => (isNumber(row.stock.cost_price) && row.stock.cost_price > 0 ? row.stock.cost_price : null),
    cell: (row) => {
      const c = row.stock.cost_price;
      if (!(isNumber(c) && c > 0)) return none;
      return { text: withCurrency(c.toFixed(Math.max(2, priceDigits(row.stock.code))), row.figures.currency), color: SECONDARY };
    },
  },
  {
    key: 'quantity',
    label: '持仓',
    width: '56px',
    value: (row) => (row.stock.quantity !== 0 ? row.stock.quantity : null),
    cell: (row) =>
      row.stock.quantity !== 0 ? { text: grouped(row.stock.quantity, 0), color: PRIMARY } : none,
  },
  {
    key: 'marketValue',
    label: '市值',
    cls: 'cell-value',
    width: '67px',
    value: (row) => row.figures.marketValue,
    cell: (row) =>
      row.figures.marketValue === null
        ? none
        : { text: withCurrency(compact(row.figures.marketValue), row.figures.currency), color: PRIMARY },
  },
  {
    key: 'profit',
    label: '盈亏',
    width: '70px',
    value: (row) => row.figures.profit,
    cell: (row) => {
      const p = row.figures.profit;
      return p === null ? none : { text: withCurrency(signedCompact(p), row.figures.currency), color: moveColor(p) };
    },
  },
  {
    key: 'profitPercent',
    label: '收益率',
    width: '66px',
    value: (row) => row.figures.profitPercent,
    cell: (row) => {
      const p = row.figures.profitPercent;
      return p === null ? none : { text: moveText(p, 2, '%'), color: moveColor(p) };
    },
  },
  {
    key: 'todayProfit',
    label: '今日盈亏',
    width: '70px',
    value: (row) => row.figures.todayProfit,
    cell: (row) => {
      const p = row.figures.todayProfit;
      return p === null ? none : { text: withCurrency(signedCompact(p), row.figures.currency), color: moveColor(p) };
    },
  },
];

// The code and the name come first and cannot be hidden.
export const FIXED_COLUMNS = [
  { key: 'code', label: '代码', width: '70px', text: true, value: (row) => row.stock.code },
  {
    key: 'name',
    label: '名称',
    // Four characters, a bell and a limit tag without cutting; more room when there is.
    width: 'minmax(7.5em, 1fr)',
    text: true,
    compare: comparePinyin,
    value: (row) => shownName(row.stock, row.figures),
  },
];

export const DEFAULT_COLUMNS = Object.freeze([
  'price',
  'change',
  'percent',
  'amount',
  'cost',
  'quantity',
  'marketValue',
  'profit',
  'todayProfit',
]);

const byKey = new Map([...FIXED_COLUMNS, ...FIGURE_COLUMNS].map((c) => [c.key, c]));
export const columnOf = (key) => byKey.get(key);

// The stored choice ("price,change,…") as column keys: unknown and repeated keys are
// dropped; nothing stored means the default set.
export function parseColumns(text) {
  if (typeof text !== 'string' || text.trim() === '') return [...DEFAULT_COLUMNS];
  const keys = [];
  for (const key of text.split(',').map((k) => k.trim())) {
    if (FIGURE_COLUMNS.some((c) => c.key === key) && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

export const storedColumns = (keys) => keys.join(',');

// The columns shown, fixed first, and the grid's track list for them (the last track
// is the row's actions, which only take room when shown).
export function shownColumns(keys) {
  return [...FIXED_COLUMNS, ...keys.map(columnOf).filter(Boolean)];
}

export function gridTemplate(columns) {
  return columns.map((c) => c.width).join(' ');
}

// The narrowest the table may be before it scrolls sideways rather than cut a figure:
// the fixed tracks, the name's least, the gaps and the row's padding.
export function tableMinWidth(columns, { nameMin = 97.5, gap = 6, padding = 30 } = {}) {
  let width = padding + gap * (columns.length - 1);
  for (const c of columns) width += c.width.endsWith('px') ? Number.parseFloat(c.width) : nameMin;
  return width;
}

export const cellClass = (column) => column.cls ?? `cell-${column.key}`;

// A row's market and its code as people write it: "sh600519" is 600519 on 沪, "hk00700"
// 00700 on 港, "gb_brk$b" BRK.B on 美, "f_000001" 000001 a 基金.
const MARKETS = { sh: '沪', sz: '深', bj: '北' };
const OTHER_MARKETS = { hk: '港', us: '美', fund: '基' };
export function splitCode(code) {
  const m = /^(sh|sz|bj)(\d{6})$/i.exec(String(code ?? ''));
  if (m) return { digits: m[2], market: MARKETS[m[1].toLowerCase()] };
  return { digits: displayCode(code), market: OTHER_MARKETS[marketOf(code)] ?? '' };
}

// The table sortRows and nextSort read: every column by its key, its value from the row.
export const SORTABLE = [...FIXED_COLUMNS, ...FIGURE_COLUMNS].map((c) => ({
  key: c.key,
  text: c.text,
  compare: c.compare,
  value: (stock, figures, row) => c.value(row),
}));

// 'up' or 'down' when the row's price stands at today's limit, else null. Only a traded
// price counts: the previous close standing in before the open is at no limit.
export function rowLimit(row) {
  if (!row.figures.quote?.traded) return null;
  const limits = priceLimits(row.stock.code, shownName(row.stock, row.figures), row.quote?.prev_close);
  return limitState(limits, row.figures.price);
}
