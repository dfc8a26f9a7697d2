// What the watchlist's figures and sorting cost per render with a long list: the row
// figures, the summary and the order of 10,000 stocks with quotes, in V8 as the page runs
// them. Prints one Markdown table; the budget is 50 ms on top of a render.
//
//   node bench/portfolio_bench.mjs [STOCKS]
import { nextSort, rowFigures, sortRows, summarize, SORT_COLUMNS } from '../frontend/src/lib/portfolio.js';

const COUNT = Number(process.argv[2] ?? 10000);
const RUNS = 21;
const BUDGET_MS = 50;

// A watchlist like a real one: codes of both exchanges, Chinese names, five groups,
// one stock in ten without a quote, one in fifty not traded (some halted), some without
// cost or quantity.
let seed = 88172645463325252n;
function random() {
  seed ^= seed << 13n;
  seed &= (1n << 64n) - 1n;
  seed ^= seed >> 7n;
  seed ^= seed << 17n;
  seed &= (1n << 64n) - 1n;
  return Number(seed % 1000000n) / 1000000;
}
const GROUPS = ['自选', '重仓', '观察', '长线', '短线'];
const NAMES = ['贵州茅台', '平安银行', '中国平安', '招商银行', '宁德时代', '五粮液', '万科Ａ', '工商银行'];
const stocks = [];
const quotes = new Map();
for (let i = 0; i < COUNT; i += 1) {
  const code = `${i % 2 ? 'sz' : 'sh'}${String(600000 + i).padStart(6, '0')}`;
  const cost = i % 7 === 0 ? 0 : Math.round(random() * 200000) / 100;
  const quantity = i % 11 === 0 ? 0 : Math.round(random() * 100) * 100;
  stocks.push({ id: String(i), code, name: `${NAMES[i % NAMES.length]}${i}`, group_name: GROUPS[i % 5], cost_price: cost, quantity });
  if (i % 10 === 9) continue;
  const prev = Math.round(random() * 200000) / 100 + 1;
  const price = i % 50 === 0 ? 0 : Math.round(prev * (0.9 + random() * 0.2) * 100) / 100;
  quotes.set(code, {
    code, name: '', current_price: price, change: price - prev, change_percent: ((price - prev) / prev) * 100,
    prev_close: prev, status: i % 100 === 0 ? '03' : '00',
  });
}

// CPU time of the process, like the in-process benchmarks: a run that lost its time
// slice on a busy machine does not count the wait. Median and fastest of RUNS.
const cpuMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};
function median(run) {
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const start = cpuMs();
    run();
    times.push(cpuMs() - start);
  }
  times.sort((a, b) => a - b);
  return [times[Math.floor(RUNS / 2)], times[0]];
}

// The page's own steps per render: figures for the rows shown, their sums, their order.
const figuresOnly = () => {
  const rows = stocks.map((stock) => ({ stock, figures: rowFigures(stock, quotes.get(stock.code)) }));
  summarize(rows.map((r) => r.figures));
  return rows;
};
const rowsOnce = figuresOnly();

const lines = [['figures and summary', median(figuresOnly)]];
for (const { key, label } of SORT_COLUMNS) {
  const sort = nextSort(null, key);
  lines.push([`figures, summary and sort by ${label}`, median(() => sortRows(figuresOnly(), sort))]);
}
const sortOnly = nextSort(null, 'profit');
lines.push(['sort by 盈亏 alone', median(() => sortRows(rowsOnce, sortOnly))]);

console.log(`| Page measure, ${COUNT} stocks (node ${process.versions.node}, CPU time, ${RUNS} runs) | Median | Fastest | Budget | Holds |`);
console.log('|---|---|---|---|---|');
for (const [label, [ms, fastest]] of lines) {
  const cells = [label, `${ms.toFixed(2)} ms`, `${fastest.toFixed(2)} ms`, `≤ ${BUDGET_MS} ms`, ms <= BUDGET_MS ? 'yes' : 'no'];
  console.log(`| ${cells.join(' | ')} |`);
}
