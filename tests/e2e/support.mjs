// Shared pieces of the end-to-end tests: the real backend (`moravik --serve`) in a fresh
// data folder, Debian's chromium, and a few page helpers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const EXECUTABLE = path.resolve(here, process.env.MORAVIK_EXECUTABLE ?? '../../build/moravik');
export const ARTIFACTS = path.resolve(here, '../../test-artifacts');
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts the backend on a free loopback port. `prefix` runs it under another command
// (the quote test uses `ip netns exec NAME`); `executable` runs another build (the
// benchmarks compare two).
export async function startBackend({ prefix = [], executable = EXECUTABLE } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'moravik-e2e-'));
  const argv = [...prefix, executable, '--serve', '--port', '0', '--data-dir', dataDir];
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within 15 s; stderr: ${stderr}`)), 15000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`backend exited with ${code}: ${stderr}`));
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${executable} (set MORAVIK_EXECUTABLE): ${error.message}`));
    });
  });
  const match = /^Moravik: (http:\/\/127\.0\.0\.1:(\d+)\/)#token=(\S+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line: ${first}`);
  const [, origin, , token] = match;

  return {
    url: `${origin}#token=${token}`,
    origin,
    dataDir,
    // Talks to the backend directly, as the page does, to seed data and read it back.
    async invoke(name, args = {}) {
      const response = await fetch(`${origin}invoke/${name}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const value = await response.json();
      if (!response.ok) throw new Error(`${name}: ${value}`);
      return value;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function launchBrowser(extraArgs = [], executablePath = '/usr/bin/chromium') {
  return chromium.launch({
    executablePath,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    headless: true,
  });
}

// A fresh page with its own backend; `commands` lists every command the page sent, in order.
// `clock`: the page starts with playwright's fake clock at that instant (ms or a Date).
// `init`: a script that runs in the page before its own (playwright's addInitScript).
export async function openApp(browser, { colorScheme = 'light', backendPrefix = [], clock, init } = {}) {
  const server = await startBackend({ prefix: backendPrefix });
  const context = await browser.newContext({
    viewport: { width: 1100, height: 700 },
    colorScheme,
    acceptDownloads: true,
  });
  if (clock !== undefined) await context.clock.install({ time: clock });
  if (init !== undefined) await context.addInitScript(init);
  const page = await context.newPage();
  const commands = [];
  page.on('request', (request) => {
    const m = /\/invoke\/([a-z_]+)$/.exec(request.url());
    if (m) commands.push(m[1]);
  });
  // Script errors and policy violations fail the test that caused them.
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (/Content Security Policy|Uncaught/i.test(message.text())) problems.push(message.text());
  });
  await page.goto(server.url);
  return {
    page,
    server,
    commands,
    async close() {
      await context.close();
      await server.stop();
      assert.deepEqual(problems, [], 'the page reported problems');
    },
  };
}

export const PASSWORD = 'correct horse 42';

// The page's colours for rises, falls and plain and secondary text (light theme).
export const RED = 'rgb(255, 59, 48)';
export const GREEN = 'rgb(52, 199, 89)';
export const PRIMARY = 'rgb(29, 29, 31)';
export const SECONDARY = 'rgb(110, 110, 115)';

// A Saturday: the market is closed, so no automatic refresh adds requests of its own.
export const CLOSED = new Date('2025-01-18T12:00:00+08:00');

// Set-up through the form; lands in the main view.
export async function setUp(page, password = PASSWORD) {
  await page.getByText('设置主密码以保护数据').waitFor();
  await page.getByPlaceholder('主密码', { exact: true }).fill(password);
  await page.getByPlaceholder('确认密码').fill(password);
  await page.getByRole('button', { name: '创建密码' }).click();
  await page.locator('.main-view').waitFor();
}

// Set-up with settings that the main view reads at once. Settings are saved only while
// unlocked, so the main view's first read of them is held until they are stored.
export async function setUpWithSettings(page, settings, password = PASSWORD) {
  const pattern = '**/invoke/get_settings';
  let store;
  const stored = new Promise((resolve) => {
    store = resolve;
  });
  let passed;
  const held = new Promise((resolve) => {
    passed = resolve;
  });
  await page.route(pattern, async (route) => {
    await stored;
    await route.continue();
    passed();
  });
  await setUp(page, password);
  const answer = await pageInvoke(page, 'save_settings', { settings });
  store();
  await held;
  await page.unroute(pattern);
  assert.equal(answer, null, `save_settings: ${answer}`);
}

// Set-up where no quote service answers, for a test that looks for a notice of its own:
// the main view's first quote fetch (the index strip) fails, and the timer of its notice
// would clear a later notice early, so that notice is let run out first.
export async function setUpWithoutQuotes(page, password = PASSWORD) {
  const indexFetch = page.waitForResponse((r) => r.url().endsWith('/invoke/fetch_quotes'));
  await setUp(page, password);
  await indexFetch;
  // The notice is drawn a moment after the answer: seen first, then gone.
  const toast = page.locator('.error-toast');
  await toast.waitFor({ timeout: 5000 }).catch(() => {});
  await toast.waitFor({ state: 'hidden', timeout: 5000 });
}

// A long list through the commands: entry i is 股票i, its code sh or sz and i in six
// digits, in group 分组(i mod `groups`), with the cost price and quantity `figures(i)`
// gives; eight requests at a time.
export async function createNumbered(server, count, groups, figures) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      const code = `${i % 2 ? 'sz' : 'sh'}${String(i).padStart(6, '0')}`;
      await server.invoke('create_stock', {
        req: { code, name: `股票${i}`, group_name: `分组${i % groups}`, ...figures(i) },
      });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

// Shows a page of the main view through the sidebar: 'stocks', 'dashboard' or 'settings'.
export const showPage = (page, key) => page.locator(`.nav-item[data-page="${key}"]`).click();

// The codes of a get_stocks answer in the list's own order, as the rows show them with no
// column sorting them: pinned first, then by position, ties as get_stocks lists them.
export const listOrder = (stocks) =>
  stocks
    .map((s, i) => ({ s, i }))
    .sort((a, b) => Number(b.s.pinned) - Number(a.s.pinned) || a.s.position - b.s.position || a.i - b.i)
    .map(({ s }) => s.code);

// The codes of the watchlist's rows as drawn, top to bottom.
export const shownCodes = (page) => page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code));

// To the dashboard and back, so that the watchlist loads the list afresh (after seeding it
// through the commands); resolves once `row` (by default the first row) is drawn.
export async function reopenWatchlist(page, row = page.locator('.stock-row').first()) {
  await showPage(page, 'dashboard');
  await showPage(page, 'stocks');
  await row.waitFor();
}

// The group tabs above the list: their names in order (全部 first), and choosing one
// ('' or '全部' for all).
export const groupTabs = (page) => page.getByRole('tablist', { name: '分组筛选' }).getByRole('tab').allInnerTexts();
export const groupTab = (page, name) =>
  page.getByRole('tablist', { name: '分组筛选' }).getByRole('tab', { name: name || '全部', exact: true });
export const chooseGroup = (page, name) => groupTab(page, name).click();
// The chosen tab's name.
export const chosenGroup = (page) =>
  page.getByRole('tablist', { name: '分组筛选' }).locator('[role="tab"][aria-selected="true"]').innerText();

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

export async function computed(locator, property) {
  return locator.evaluate((el, prop) => getComputedStyle(el)[prop], property);
}

// A command sent from inside the page, with the token the page keeps in its tab's session
// storage once it has taken it out of the address. Needed where the backend is reachable
// only through the page's own origin (the quote tests' network namespace).
export const pageInvoke = (page, name, args) =>
  page.evaluate(
    async ([n, a]) => {
      const token = sessionStorage.getItem('moravik.token');
      if (!token) throw new Error('the page keeps no token');
      const r = await fetch(`/invoke/${n}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(a),
      });
      return r.json();
    },
    [name, args],
  );

// An init script for openApp: counts, per command, the answers the page has read, so
// that a test can wait until the page has acted on one (what the page does with an
// answer runs in the same turn as its reading ends).
export const COUNT_ANSWERS = () => {
  const read = Response.prototype.text;
  window.moravikAnswersRead = {};
  Response.prototype.text = function text() {
    const name = /\/invoke\/([a-z_]+)$/.exec(this.url)?.[1];
    return read.call(this).then((body) => {
      if (name) window.moravikAnswersRead[name] = (window.moravikAnswersRead[name] ?? 0) + 1;
      return body;
    });
  };
};

// How many answers to `name` the page has read (with COUNT_ANSWERS installed).
export const answersRead = (page, name) => page.evaluate((n) => window.moravikAnswersRead[n] ?? 0, name);

// Resolves once the page has read `count` answers to `name`.
export const untilAnswersRead = (page, name, count) =>
  page.waitForFunction(([n, c]) => (window.moravikAnswersRead[n] ?? 0) >= c, [name, count]);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The name the page offers an export under today, by the page's own clock and calendar.
export const pageExportName = (page, extension) =>
  page.evaluate((ext) => {
    const d = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return `moravik-${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}.${ext}`;
  }, extension);

// What a screen reader would call the focused element: its label, else its text or placeholder.
export const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute('aria-label') || el?.getAttribute('placeholder') || el?.textContent.trim() || '';
  });

// Presses Tab (or Shift+Tab) until the element named `name` has the focus.
export async function tabTo(page, name, { back = false, limit = 40 } = {}) {
  const seen = [];
  for (let i = 0; i < limit; i += 1) {
    const now = await focusedName(page);
    if (now === name) return;
    seen.push(now);
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`Tab never reached ${name}; passed ${JSON.stringify(seen)}`);
}
