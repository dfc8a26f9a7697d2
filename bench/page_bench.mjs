// The page in Debian's chromium against `moravik --serve`, timed with the page's own
// Performance API: marks at the moment an input event happened (its timeStamp) or at the
// moment the get_stocks answer was read, and a mark once the rows that follow have been
// painted (the first task after the next animation frame). Prints one JSON object.
//
//   node bench/page_bench.mjs [--runs N]      (MORAVIK_EXECUTABLE names the executable)
//
// Uses the end-to-end tests' helpers and their playwright-core (npm ci in tests/e2e).
import { launchBrowser, startBackend, PASSWORD } from '../tests/e2e/support.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Math.max(1, Number(process.argv[runsArg + 1])) : 7;
const SIZES = [100, 10000];
const GROUPS = 8;

// Runs in the page before its own scripts.
function instrument() {
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    if (this.url.endsWith('/invoke/get_stocks')) performance.mark('bench:stocks-answer');
    return body;
  };
  for (const type of ['click', 'change']) {
    document.addEventListener(type, (e) => performance.mark('bench:input', { startTime: e.timeStamp }), true);
  }
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
      }),
    );
  // Resolves with the time of the first paint after the rows differ from what they are now.
  window.__benchArm = () => {
    const firstCode = () => document.querySelector('.stock-row')?.dataset.code ?? null;
    const before = firstCode();
    window.__benchPainted = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const now = firstCode();
        if (now === null || now === before) return;
        observer.disconnect();
        afterPaint().then(resolve);
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    });
  };
  window.__benchSince = async (markName) => {
    const painted = await window.__benchPainted;
    const marks = performance.getEntriesByName(markName, 'mark');
    return painted - marks[marks.length - 1].startTime;
  };
  // Frame intervals while the list scrolls by `step` pixels a frame for `frames` frames.
  window.__benchScroll = (step, frames) =>
    new Promise((resolve) => {
      const row = document.querySelector('.stock-row');
      let scroller = row?.parentElement;
      while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
      scroller = scroller ?? document.scrollingElement;
      const intervals = [];
      let last = performance.now();
      let n = 0;
      const tick = (t) => {
        intervals.push(t - last);
        last = t;
        scroller.scrollTop += step;
        if (++n < frames) requestAnimationFrame(tick);
        else resolve({ intervals, scrolledTo: scroller.scrollTop, height: scroller.scrollHeight });
      };
      requestAnimationFrame(tick);
    });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const summary = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), runs: xs });

async function seed(server, count) {
  await server.invoke('setup_master_password', { password: PASSWORD });
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      const code = `${i % 2 ? 'sz' : 'sh'}${String(i).padStart(6, '0')}`;
      await server.invoke('create_stock', {
        req: { code, name: `股票${i}`, group_name: `分组${i % GROUPS}`, cost_price: 10 + (i % 50), quantity: 100 },
      });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  await server.invoke('lock');
}

async function measureSize(browser, count) {
  const server = await startBackend();
  try {
    await seed(server, count);
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(instrument);
    const page = await context.newPage();
    await page.goto(server.url);
    const out = { unlock: [], to_watchlist: [], filter: [] };
    const nav = (key) => page.locator(`.nav-item[data-page="${key}"]`);
    for (let run = 0; run < RUNS; run++) {
      // Unlock: from the get_stocks answer to the rows painted.
      await page.getByPlaceholder('主密码').waitFor();
      await page.evaluate(() => window.__benchArm());
      await page.getByPlaceholder('主密码').fill(PASSWORD);
      await page.getByPlaceholder('主密码').press('Enter');
      out.unlock.push(await page.evaluate(() => window.__benchSince('bench:stocks-answer')));

      // Dashboard → watchlist: from the click to the rows painted.
      await nav('dashboard').click();
      await page.locator('.dashboard-page .card').first().waitFor();
      await page.evaluate(() => window.__benchArm());
      await nav('stocks').click();
      out.to_watchlist.push(await page.evaluate(() => window.__benchSince('bench:input')));

      // A group filter change: from the click on the group's tab (or the change of the
      // older layout's drop-down) to the rows painted.
      const group = `分组${1 + (run % (GROUPS - 1))}`;
      const tabs = (await page.getByRole('tablist', { name: '分组筛选' }).count()) > 0;
      const choose = (name) =>
        tabs
          ? page.getByRole('tab', { name: name || '全部', exact: true }).click()
          : page.locator('.filter-select').selectOption(name);
      await page.evaluate(() => window.__benchArm());
      await choose(group);
      out.filter.push(await page.evaluate(() => window.__benchSince('bench:input')));
      await page.evaluate(() => window.__benchArm());
      await choose('');
      await page.evaluate(() => window.__benchPainted);

      await page.locator('.nav-lock').click();
    }
    // Scrolling the whole list: frame intervals at 200 px a frame.
    await page.getByPlaceholder('主密码').fill(PASSWORD);
    await page.getByPlaceholder('主密码').press('Enter');
    await page.locator('.stock-row').first().waitFor();
    const scroll = await page.evaluate(() => window.__benchScroll(200, 240));
    const intervals = scroll.intervals.slice(1).sort((a, b) => a - b);
    const rowsInDom = await page.locator('.stock-row').count();
    await context.close();
    return {
      unlock_answer_to_rows_ms: summary(out.unlock),
      dashboard_to_watchlist_ms: summary(out.to_watchlist),
      filter_change_ms: summary(out.filter),
      scroll_frame_ms: {
        median: intervals[Math.floor(intervals.length / 2)],
        p95: intervals[Math.floor(intervals.length * 0.95)],
        max: intervals[intervals.length - 1],
        frames: intervals.length,
      },
      rows_in_dom: rowsInDom,
    };
  } finally {
    await server.stop();
  }
}

const browser = await launchBrowser();
try {
  const result = { runs: RUNS };
  for (const count of SIZES) result[`stocks_${count}`] = await measureSize(browser, count);
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
}
