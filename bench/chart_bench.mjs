// The stock page's charts in Debian's chromium against `moravik --serve` and the quote and
// chart stand-in (tests/e2e/quote-namespace.mjs: needs root for its network namespace),
// and the sizes of the page's scripts. Prints a Markdown table.
//
//   node bench/chart_bench.mjs DIST [--runs N]     (DIST: the built page, e.g. build-bench/page/dist;
//                                                   MORAVIK_EXECUTABLE names the executable)
//
// K-lines: 640 daily candles, from the moment the page has read fetch_kline's answer to
// the frame that shows them, beside the library's own draw of the same bars into a chart
// of the same size on the same page (the chart made beforehand, as the page's is), timed
// the same way in the same run. The intraday chart: from the page's reading of the
// fetch_minutes answer to the end of the redraw, and to the frame that shows it.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { namespaceSkip, pageInvoke, startQuoteNamespace } from '../tests/e2e/quote-namespace.mjs';
import { openApp, setUp } from '../tests/e2e/support.mjs';
import { median, pageScript } from './page_common.mjs';

const dist = process.argv[2];
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Math.max(1, Number(process.argv[runsArg + 1])) : 9;
const ms = (x) => `${x.toFixed(2)} ms`;

function sizes() {
  if (!dist) return [];
  const dir = path.join(dist, 'assets');
  const rows = [];
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
    const bytes = readFileSync(path.join(dir, file));
    const what = file.startsWith('index-')
      ? "the list's own script"
      : file.startsWith('klinecharts-')
        ? 'chart library chunk'
        : `chunk ${file.replace(/-[\w-]+\.js$/, '')}`;
    rows.push(`| page size: ${what} (${file}), gzipped | ${(gzipSync(bytes, { level: 9 }).length / 1024).toFixed(2)} kB | ${(bytes.length / 1024).toFixed(2)} kB raw | | |`);
  }
  return rows;
}

// Runs in the page after page_common's script (which marks the reading of the chart
// answers): a promise of the frame after the page's own marks that it handed the bars
// over or drew the minutes.
function markDrawn() {
  const mark = performance.mark.bind(performance);
  window.__painted = {};
  performance.mark = (name, options) => {
    const entry = mark(name, options);
    if (name === 'moravik:intraday-drawn' || name === 'moravik:kline-set') {
      window.__painted[name] = window.__benchAfterPaint();
    }
    return entry;
  };
}

const since = (page, answerMark, doneMark) =>
  page.evaluate(
    async ([a, d]) => {
      const painted = await window.__painted[d];
      const answers = performance.getEntriesByName(a, 'mark');
      const done = performance.getEntriesByName(d, 'mark');
      if (!answers.length || !done.length) {
        throw new Error(`marks: ${performance.getEntriesByType('mark').map((m) => m.name).join(', ')}`);
      }
      const start = answers[answers.length - 1].startTime;
      return { work: done[done.length - 1].startTime - start, paint: painted - start };
    },
    [answerMark, doneMark],
  );

// The library alone: a chart of the K-line box's size over the page, made with the same
// indicators; then the bars of the last answer handed over and timed to the next frame.
const bareDraw = (page) =>
  page.evaluate(async () => {
    const url = performance.getEntriesByType('resource').find((e) => /klinecharts-[\w-]+\.js$/.test(e.name)).name;
    const lib = await import(url);
    const box = document.querySelector('.kline-box').getBoundingClientRect();
    let host = document.getElementById('bench-bare');
    if (!host) {
      host = document.createElement('div');
      host.id = 'bench-bare';
      Object.assign(host.style, {
        position: 'fixed', left: '0', top: '0', zIndex: '100', background: '#fff', pointerEvents: 'none',
      });
      host.style.width = `${box.width}px`;
      host.style.height = `${box.height}px`;
      document.body.append(host);
      window.__bare = lib.init(host, { locale: 'zh-CN', timezone: 'Asia/Shanghai', hotkey: { enabled: false } });
      window.__bare.createIndicator({ name: 'MA', calcParams: [5, 10, 20, 60], paneId: 'candle_pane' }, true);
      window.__bare.createIndicator('VOL');
      window.__bare.setSymbol({ ticker: 'bare', pricePrecision: 2, volumePrecision: 0 });
      window.__bare.setPeriod({ type: 'day', span: 1 });
    }
    const rows = JSON.parse(window.__benchAnswer.fetch_kline);
    const bars = rows.map((r) => ({ ...r, timestamp: Date.parse(`${r.date}T00:00:00+08:00`) }));
    host.style.visibility = 'visible';
    await window.__benchAfterPaint();
    const start = performance.now();
    window.__bare.setDataLoader({ getBars: ({ type, callback }) => callback(type === 'init' ? bars : [], false) });
    const painted = await window.__benchAfterPaint();
    host.style.visibility = 'hidden';
    return { paint: painted - start, bars: bars.length };
  });

async function measureCharts() {
  const stand = await startQuoteNamespace('moravik-bench-charts');
  try {
    // No fake clock: it would stand in for the Performance API that the figures are read from.
    const init = pageScript(['fetch_kline', 'fetch_minutes'], markDrawn);
    const app = await openApp(stand.browser, { backendPrefix: stand.inNs, init });
    const { page } = app;
    try {
      await setUp(page);
      await pageInvoke(page, 'create_stock', { req: { code: 'sh600519', name: '贵州茅台', quantity: 0 } });
      await page.locator('.nav-item[data-page="dashboard"]').click();
      await page.locator('.nav-item[data-page="stocks"]').click();
      await page.locator('.stock-row[data-code="sh600519"]').click();
      await page.locator('.stock-page canvas').waitFor();
      const intraday = { work: [], paint: [] };
      const kline = { page: [], bare: [] };
      let bars = 0;
      await page.getByRole('tab', { name: '日K' }).click();
      await page.locator('.kline-box canvas').first().waitFor();
      for (let run = 0; run < RUNS; run++) {
        // K-lines: 前复权 ↔ 不复权 on the day period, 640 bars each way, into the chart made.
        await page.getByLabel('复权').selectOption(run % 2 ? 'qfq' : 'none');
        await page.waitForFunction(() => window.__painted['moravik:kline-set'] && !document.querySelector('.chart-loading'));
        const drawn = await since(page, 'bench:fetch_kline', 'moravik:kline-set');
        kline.page.push(drawn.paint);
        const bare = await bareDraw(page);
        kline.bare.push(bare.paint);
        bars = bare.bars;
        await page.evaluate(() => delete window.__painted['moravik:kline-set']);
      }
      for (let run = 0; run < RUNS; run++) {
        await page.getByRole('tab', { name: '分时' }).click();
        await page.waitForFunction(() => window.__painted['moravik:intraday-drawn']);
        const drawn = await since(page, 'bench:fetch_minutes', 'moravik:intraday-drawn');
        intraday.work.push(drawn.work);
        intraday.paint.push(drawn.paint);
        await page.evaluate(() => delete window.__painted['moravik:intraday-drawn']);
        await page.getByRole('tab', { name: '日K' }).click();
        await page.locator('.kline-box').waitFor();
      }
      return { kline, intraday, bars };
    } finally {
      await app.close();
    }
  } finally {
    await stand.stop();
  }
}

const rows = ['| figure | value | floor | ratio | budget |', '|---|---|---|---|---|', ...sizes()];
if (namespaceSkip) {
  rows.push(`| stock page charts | not measured: ${namespaceSkip} | | | |`);
} else {
  const { kline, intraday, bars } = await measureCharts();
  const page = median(kline.page);
  const bare = median(kline.bare);
  const ratio = page / bare;
  rows.push(
    `| chromium: ${bars} daily candles, fetch_kline answer → painted (median of ${RUNS}) | ${ms(page)} | ${ms(bare)} the library alone | ${ratio.toFixed(2)} | ≤ 1.3 × ${ratio <= 1.3 ? 'yes' : 'no'} |`,
  );
  const work = median(intraday.work);
  rows.push(
    `| chromium: intraday chart, fetch_minutes answer → redrawn (median of ${RUNS}) | ${ms(work)} | | | ≤ 16.7 ms ${work <= 16.7 ? 'yes' : 'no'} |`,
    `| chromium: intraday chart, fetch_minutes answer → next frame shown (median of ${RUNS}) | ${ms(median(intraday.paint))} | | | |`,
  );
}
console.log(rows.join('\n'));
