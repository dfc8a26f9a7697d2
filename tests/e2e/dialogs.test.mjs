// The import and wipe dialogs are modal like the form dialogs: Tab and Shift+Tab go round
// the controls that can take the focus and never reach the page behind.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLOSED, launchBrowser, openApp, setUp, showPage } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// What has the focus, as the dialog's name for it: the radio's value or the control's
// text or label; 'outside' when the focus has left the dialog.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el?.closest('[aria-modal="true"]')) return 'outside';
    return el.type === 'radio' ? el.value : el.getAttribute('aria-label') || el.innerText.trim() || el.name;
  });

async function tabsGo(page, key, expected) {
  const seen = [];
  for (let i = 0; i < expected.length; i += 1) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  assert.deepEqual(seen, expected, key);
}

test('Tab stays inside the import dialog, the chosen mode being its first stop', async () => {
  const app = await openApp(browser, { clock: CLOSED });
  const { page, server } = app;
  const folder = await mkdtemp(path.join(tmpdir(), 'moravik-dialogs-'));
  try {
    await setUp(page);
    await server.invoke('create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    const file = path.join(folder, 'stocks.json');
    await writeFile(file, await server.invoke('export_data'));
    await showPage(page, 'settings');
    await page.locator('input[name="import_file"]').setInputFiles(file);
    const dialog = page.getByRole('dialog', { name: '导入数据' });
    await dialog.getByText('导入方式').waitFor();
    await page.waitForFunction(() => document.activeElement?.value === 'merge');

    await tabsGo(page, 'Tab', ['取消', '确认导入', 'merge', '取消']);
    await tabsGo(page, 'Shift+Tab', ['merge', '确认导入', '取消', 'merge']);
    // With the other mode chosen, that radio is the stop at the start.
    await dialog.getByLabel(/替换/).check();
    await tabsGo(page, 'Shift+Tab', ['确认导入', '取消']);
    await tabsGo(page, 'Tab', ['确认导入', 'replace']);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await server.invoke('get_stocks')).length, 1, 'nothing was imported');
  } finally {
    await app.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test('Tab in the wipe dialog skips the disabled confirm button and stays inside', async () => {
  const app = await openApp(browser, { clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    await showPage(page, 'settings');
    await page.getByRole('button', { name: '清除所有数据' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByRole('textbox').waitFor();
    await page.waitForFunction(() => document.activeElement?.name === 'confirm');
    // The close icon, the export link, the word, cancel; "永久清除" is disabled.
    await tabsGo(page, 'Tab', ['取消', '关闭', '导出数据', 'confirm']);
    await tabsGo(page, 'Shift+Tab', ['导出数据', '关闭', '取消']);
    await dialog.getByRole('textbox').fill('清除');
    await tabsGo(page, 'Tab', ['取消', '永久清除', '关闭']);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  } finally {
    await app.close();
  }
});
