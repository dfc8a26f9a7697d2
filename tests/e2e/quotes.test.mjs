// Live prices on the page. The real quote service is out of reach here, so the backend,
// a stand-in service and the browser all run in a network namespace of the test's own,
// in which hq.sinajs.cn resolves to loopback and the only trusted CA is a test CA.
// Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { computed, launchBrowser, openApp, screenshot, setUp } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const NS = `moravik-e2e-${process.pid}`;
const NS_ETC = `/etc/netns/${NS}`;
const inNs = ['ip', 'netns', 'exec', NS];

function canMakeNamespaces() {
  if (process.getuid?.() !== 0) return false;
  try {
    execFileSync('ip', ['netns', 'list'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const skip = canMakeNamespaces() ? false : 'needs root and ip netns';

let work;
let quoteServer;
let quoteLog = [];
let browser;

function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.crt', '-days', '2',
    '-subj', '/CN=Moravik test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=hq.sinajs.cn');
  writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:hq.sinajs.cn\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.crt', '-days', '2', '-extfile', 'ext.cnf');
}

async function startQuoteServer() {
  const child = spawn(inNs[0], [...inNs.slice(1), process.execPath, path.join(here, 'quote-server.mjs'),
    path.join(work, 'server.crt'), path.join(work, 'server.key')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`quote server exited with ${code}`)));
    lines.on('line', (l) => (l === 'ready' ? resolve() : quoteLog.push(l)));
  });
  return child;
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), 'moravik-quotes-'));
  makeCertificates(work);
  execFileSync('ip', ['netns', 'add', NS]);
  // `ip netns exec` mounts each entry of /etc/netns/NAME over the same entry of /etc.
  mkdirSync(path.join(NS_ETC, 'ssl/certs'), { recursive: true });
  writeFileSync(path.join(NS_ETC, 'hosts'), '127.0.0.1 localhost\n127.0.0.1 hq.sinajs.cn\n');
  execFileSync('cp', [path.join(work, 'ca.crt'), path.join(NS_ETC, 'ssl/certs/ca-certificates.crt')]);
  execFileSync(inNs[0], [...inNs.slice(1), 'ip', 'link', 'set', 'lo', 'up']);
  quoteServer = await startQuoteServer();
  // Chromium must run in the namespace too, to reach the backend on its loopback.
  const wrapper = path.join(work, 'chromium-in-ns');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${inNs.join(' ')} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  browser = await launchBrowser([], wrapper);
});

after(async () => {
  if (skip) return;
  await browser?.close();
  if (quoteServer && quoteServer.exitCode === null && quoteServer.signalCode === null) {
    process.kill(quoteServer.pid, 'SIGTERM');
  }
  try {
    execFileSync('ip', ['netns', 'del', NS]);
  } catch {}
  rmSync(NS_ETC, { recursive: true, force: true });
  if (work) rmSync(work, { recursive: true, force: true });
});

// Seeding goes through the page's own origin: the backend is only reachable in the namespace.
const pageInvoke = (page, name, args) =>
  page.evaluate(
    async ([n, a]) => {
      const token = /token=([^&]*)/.exec(location.hash)[1];
      const r = await fetch(`/invoke/${n}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(a),
      });
      return r.json();
    },
    [name, args],
  );

const RED = 'rgb(255, 59, 48)';
const GREEN = 'rgb(52, 199, 89)';
const PRIMARY = 'rgb(29, 29, 31)';
const SECONDARY = 'rgb(110, 110, 115)';

async function addThroughDialog(page, code, name) {
  await page.getByRole('button', { name: '添加' }).click();
  await page.getByPlaceholder('股票代码 * (如 sh600519)').fill(code);
  await page.getByPlaceholder('股票名称 *').fill(name);
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.dialog-panel').waitFor({ state: 'detached' });
}

test('an added stock asks for its own quote only, and nothing when its code is quoted', { skip }, async () => {
  const app = await openApp(browser, { backendPrefix: inNs });
  const { page, commands } = app;
  try {
    await setUp(page);
    quoteLog = [];
    await addThroughDialog(page, 'sh600519', '贵州茅台');
    await page.waitForFunction(() => document.querySelector('.stock-row .cell-price')?.textContent === '1520.50');
    await addThroughDialog(page, 'sz000001', '平安银行');
    await page.waitForFunction(
      () => document.querySelector('.stock-row[data-code="sz000001"] .cell-price')?.textContent === '10.20',
    );
    assert.deepEqual(quoteLog.map((l) => l.split(' ')[1]), ['/list=sh600519', '/list=sz000001']);

    // The same code again, in another group: its quote is known, so nothing is asked.
    await page.getByRole('button', { name: '添加' }).click();
    await page.getByPlaceholder('股票代码 * (如 sh600519)').fill('sh600519');
    await page.getByPlaceholder('股票名称 *').fill('茅台(观察)');
    await page.locator('select[name="group_name"]').selectOption('观察');
    await page.getByRole('button', { name: '保存' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 3);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(quoteLog.length, 2);
    assert.equal(commands.filter((c) => c === 'get_stocks').length, 1, 'no reload after an add');
    // Placed where get_stocks lists it (by group, then code), with the quote already known.
    assert.deepEqual(await page.locator('.stock-row .cell-code').allInnerTexts(), ['sh600519', 'sz000001', 'sh600519']);
    assert.deepEqual(
      (await pageInvoke(page, 'get_stocks', {})).map((s) => s.group_name),
      ['自选', '自选', '观察'],
    );
    assert.equal(await page.locator('.stock-row').nth(2).locator('.cell-price').innerText(), '1520.50');
  } finally {
    await app.close();
  }
});

test('rising, falling, flat and unknown rows; a failed refresh keeps the prices', { skip }, async () => {
  const app = await openApp(browser, { backendPrefix: inNs });
  const { page } = app;
  try {
    await setUp(page);
    for (const [code, name, cost_price] of [
      ['sh600519', '茅台(自填)', 1400],
      ['sz000001', '平安银行', 11],
      ['sh601318', '中国平安', 0],
      ['sh000000', '无此股票', 1.005],
    ]) {
      await pageInvoke(page, 'create_stock', { req: { code, name, cost_price, quantity: 100, notes: '' } });
    }
    quoteLog = [];
    await page.locator('.nav-item[data-page="dashboard"]').click();
    await page.locator('.nav-item[data-page="stocks"]').click();
    await page.waitForFunction(
      () => document.querySelector('.stock-row[data-code="sh600519"] .cell-price')?.textContent !== '--',
    );

    // One request for all codes, in the order of the list shown.
    const shownCodes = await page.locator('.stock-row .cell-code').allInnerTexts();
    assert.equal(shownCodes.length, 4);
    assert.deepEqual(quoteLog, [`GET /list=${shownCodes.join(',')} referer=https://finance.sina.com.cn`]);
    const rows = [
      // code, cells shown, colour of price, change, percent
      ['sh600519', ['贵州茅台', '1520.50', '+20.50', '+1.37%', '1400.00'], [RED, RED, RED]],
      ['sz000001', ['平安银行', '10.20', '-0.30', '-2.86%', '11.00'], [GREEN, GREEN, GREEN]],
      ['sh601318', ['中国平安', '50.00', '+0.00', '+0.00%', '--'], [PRIMARY, PRIMARY, PRIMARY]],
      ['sh000000', ['无此股票', '--', '--', '--', '1.00'], [PRIMARY, SECONDARY, SECONDARY]],
    ];
    const check = async () => {
      for (const [code, texts, colours] of rows) {
        const row = page.locator(`.stock-row[data-code="${code}"]`);
        const shown = (await row.locator(':scope > span').allInnerTexts()).slice(1, 6);
        assert.deepEqual(shown, texts, code);
        const got = [];
        for (const cls of ['.cell-price', '.cell-change', '.cell-percent']) got.push(await computed(row.locator(cls), 'color'));
        assert.deepEqual(got, colours, code);
      }
    };
    await check();
    await screenshot(page, 'watchlist-quotes-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'watchlist-quotes-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // With the service gone, "刷新" reports the backend's text and the prices stay.
    process.kill(quoteServer.pid, 'SIGTERM');
    await new Promise((resolve) => quoteServer.once('exit', resolve));
    const answer = page.waitForResponse('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '刷新' }).click();
    const failure = await (await answer).json();
    assert.match(failure, /^网络错误: 请求失败: /);
    await page.locator('.error-toast', { hasText: failure }).waitFor();
    await check();
  } finally {
    await app.close();
  }
});
