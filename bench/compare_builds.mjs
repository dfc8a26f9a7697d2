// Two builds of Moravik side by side in Debian's chromium, each with the same long
// watchlist, measured in interleaved runs so that both see the same moments of a busy
// machine: unlock (the Enter key to the first rows painted), the get_stocks answer to
// the rows painted, a switch of group, and the frame intervals while the list scrolls.
// Prints one Markdown table: each figure of the second build beside the first's.
//
//   node bench/compare_builds.mjs BASE_EXECUTABLE NEW_EXECUTABLE [--count N] [--runs N]
//       [--budget RATIO] [--labels base,new]
//
// The new build shows every optional column of the list when it has a column chooser.
// Uses the end-to-end tests' helpers and their playwright-core (npm ci in tests/e2e).
import path from 'node:path';
import { launchBrowser, startBackend, PASSWORD } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return value;
};
const COUNT = Number(option('--count', 10000));
const RUNS = Math.max(1, Number(option('--runs', 5)));
const BUDGET = Number(option('--budget', 1.2));
const LABELS = option('--labels', 'base,new').split(',');
if (args.length !== 2) {
  console.error('usage: node bench/compare_builds.mjs BASE_EXECUTABLE NEW_EXECUTABLE [--count N] [--runs N]');
  process.exit(2);
}
const EXECUTABLES = args.map((a) => path.resolve(a));
const GROUPS = 8;
const ALL_COLUMNS =
  'price,change,percent,open,high,low,prevClose,volume,amount,amplitude,cost,quantity,marketValue,profit,profitPercent,todayProfit';

// Runs in the page before its own scripts: marks for the input that starts a step and
// for the get_stocks answer, and a promise of the first paint once the rows change.
function instrument() {
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    if (this.url.endsWith('/invoke/get_stocks')) performance.mark('bench:stocks-answer');
    return body;
  };
  const input = (e) => performance.mark('bench:input', { startTime: e.timeStamp });
  document.addEventListener('click', input, true);
  document.addEventListener('change', input, true);
  document.addEventListener('keydown', (e) => e.key === 'Enter' && input(e), true);
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
      }),
    );
  // The rows as a short text: the first and the last rendered row's code and their count.
  const rowsNow = () => {
    const rows = document.querySelectorAll('.stock-row');
    if (rows.length === 0) return null;
    const code = (row) => row.dataset.code ?? row.textContent.slice(0, 24);
    return `${code(rows[0])}|${code(rows[rows.length - 1])}|${rows.length}`;
  };
  window.__benchArm = () => {
    const before = rowsNow();
    window.__benchPainted = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const now = rowsNow();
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
  window.__benchScroll = (step, frames) =>
    new Promise((resolve) => {
      const row = document.querySelector('.stock-row');
      let scroller = row?.parentElement;
      while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
      scroller = scroller ?? document.scrollingElement;
      scroller.scrollTop = 0;
      const intervals = [];
      let last = performance.now();
      let n = 0;
      const tick = (t) => {
        intervals.push(t - last);
        last = t;
        scroller.scrollTop += step;
        if (++n < frames) requestAnimationFrame(tick);
        else resolve(intervals.slice(1));
      };
      requestAnimationFrame(tick);
    });
}

async function seed(server) {
  await server.invoke('setup_master_password', { password: PASSWORD });
  const settings = await server.invoke('get_settings');
  if ('watchlist_columns' in settings) {
    await server.invoke('save_settings', { settings: { ...settings, watchlist_columns: ALL_COLUMNS } });
  }
  let next = 0;
  const worker = async () => {
    while (next < COUNT) {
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

// Chooses a group the way the build offers it: a tab, or the drop-down of older builds.
async function chooseGroup(page, name) {
  const tab = page.getByRole('tab', { name, exact: true });
  if (await tab.count()) await tab.click();
  else await page.locator('.filter-select').selectOption(name);
}

async function open(browser, executable) {
  const server = await startBackend({ executable });
  await seed(server);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(server.url);
  return { server, context, page, unlock: [], answer: [], group: [], frames: [] };
}

async function measureRun(build, run) {
  const { page } = build;
  const field = page.getByPlaceholder('主密码', { exact: true });
  await field.waitFor();
  await field.fill(PASSWORD);
  await page.evaluate(() => window.__benchArm());
  await field.press('Enter');
  build.unlock.push(await page.evaluate(() => window.__benchSince('bench:input')));
  build.answer.push(await page.evaluate(() => window.__benchSince('bench:stocks-answer')));
  // Whichever page the build opens on, the list is where the rest happens.
  const nav = page.locator('.nav-item[data-page="stocks"]');
  if (await nav.count()) {
    await page.evaluate(() => window.__benchArm());
    await nav.click();
    await page.evaluate(() => Promise.race([window.__benchPainted, new Promise((r) => setTimeout(r, 2000))]));
  }
  await page.locator('.stock-row').first().waitFor();
  await page.evaluate(() => window.__benchArm());
  await chooseGroup(page, `分组${1 + (run % (GROUPS - 1))}`);
  build.group.push(await page.evaluate(() => window.__benchSince('bench:input')));
  await page.evaluate(() => window.__benchArm());
  const all = page.getByRole('tab', { name: '全部', exact: true });
  if (await all.count()) await all.click();
  else await page.locator('.filter-select').selectOption('');
  await page.evaluate(() => window.__benchPainted);
  build.frames.push(...(await page.evaluate(() => window.__benchScroll(150, 120))));
  await page.locator('.nav-lock').click();
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

const browser = await launchBrowser();
const builds = [];
try {
  for (const executable of EXECUTABLES) builds.push(await open(browser, executable));
  for (let run = 0; run < RUNS; run++) {
    // Alternating which build goes first, so neither always meets a warmer machine.
    const order = run % 2 ? [...builds].reverse() : builds;
    for (const build of order) await measureRun(build, run);
  }
  const [base, next] = builds;
  const rows = [
    ['unlock: Enter → first rows painted (median ms)', median(base.unlock), median(next.unlock)],
    ['get_stocks answer → rows painted (median ms)', median(base.answer), median(next.answer)],
    ['group switch → rows painted (median ms)', median(base.group), median(next.group)],
    ['scroll frame interval (median ms)', median(base.frames), median(next.frames)],
    ['scroll frame interval (p95 ms)', p95(base.frames), p95(next.frames)],
  ];
  console.log(`${COUNT} entries, ${RUNS} interleaved runs; budget: ${LABELS[1]} within ${BUDGET} × ${LABELS[0]}\n`);
  console.log(`| figure | ${LABELS[0]} | ${LABELS[1]} | ratio | holds |`);
  console.log('|---|---:|---:|---:|:---:|');
  for (const [name, a, b] of rows) {
    const ratio = b / a;
    console.log(`| ${name} | ${a.toFixed(1)} | ${b.toFixed(1)} | ${ratio.toFixed(2)} | ${ratio <= BUDGET ? 'yes' : 'no'} |`);
  }
} finally {
  for (const build of builds) {
    await build.context.close();
    await build.server.stop();
  }
  await browser.close();
}
