import { useRef, useState } from 'preact/hooks';
import {
  exportCsv, exportData, getDashboard, getStocks, importData, saveSettings, wipeAllData,
} from '../api/api.js';
import { parseSetting } from '../lib/format.js';
import { decodeImportFile, downloadText } from '../lib/importFile.js';
import { DEFAULT_SETTINGS } from '../lib/settings.js';
import { reportError, setView, useStore } from '../store.js';
import { ChangePasswordForm } from './ChangePasswordForm.jsx';
import { DownloadIcon, TrashIcon, UploadIcon } from './Icons.jsx';
import { ImportDialog } from './ImportDialog.jsx';
import { NumberField } from './NumberField.jsx';
import { WipeDialog } from './WipeDialog.jsx';

// The settings typed as whole numbers; an emptied field or 0 shows the default.
const NUMBER_FIELDS = [
  { name: 'auto_lock_minutes', label: '自动锁定（分钟）', min: 1, max: 60 },
  { name: 'refresh_interval', label: '行情刷新间隔（秒）', min: 10, max: 300 },
];

export function SettingsPage() {
  // The form: the stored settings (which may arrive while the page shows, just after an
  // unlock) under whatever has been typed since the page opened.
  const stored = useStore((s) => s.settings);
  const [typed, setTyped] = useState({});
  const settings = { ...stored, ...typed };
  const [saved, setSaved] = useState(false);
  // null: closed; otherwise the dialog is open, with the number of stocks when known.
  const [wiping, setWiping] = useState(null);
  // The import under way: the file's text and name, the dry run's counts, the number of
  // stocks stored now, the chosen mode; null while no dialog is open.
  const [pending, setPending] = useState(null);
  const [importing, setImporting] = useState(false);
  const [imported, setImported] = useState('');
  const fileInput = useRef(null);

  async function save() {
    try {
      await saveSettings(settings);
      setSaved(true);
      // Each save has its own timer; the first to end puts the label back.
      setTimeout(() => setSaved(false), 2000);
    } catch (e) {
      reportError(e);
    }
  }

  async function download() {
    try {
      downloadText(await exportData(), 'stocks_export.json', 'application/json');
    } catch (e) {
      reportError(e);
    }
  }

  // Nothing is erased here: this only opens the dialog that asks first.
  function askWipe() {
    getStocks().then(
      (stocks) => setWiping({ count: stocks.length }),
      () => setWiping({ count: null }),
    );
  }

  async function downloadCsv() {
    try {
      downloadText(await exportCsv(), 'stocks_export.csv', 'text/csv;charset=utf-8');
    } catch (e) {
      reportError(e);
    }
  }

  // In the desktop window the file input opens the system's file dialog.
  async function chooseFile(e) {
    const input = e.currentTarget;
    const file = input.files?.[0];
    // Cleared at once, so that choosing the same file again is a change again.
    input.value = '';
    if (!file) return;
    setImported('');
    try {
      const text = decodeImportFile(new Uint8Array(await file.arrayBuffer()));
      // The dry run checks the whole document: a fault is reported before any dialog.
      const [preview, stats] = await Promise.all([importData(text, 'merge', true), getDashboard()]);
      setPending({ text, name: file.name, preview, stored: stats.total_stocks, mode: 'merge' });
    } catch (err) {
      reportError(err);
    }
  }

  async function confirmImport() {
    setImporting(true);
    try {
      const counts = await importData(pending.text, pending.mode);
      setPending(null);
      setImported(`已导入 ${counts.imported} 只股票${counts.skipped ? `，跳过 ${counts.skipped} 只` : ''}`);
    } catch (e) {
      reportError(e);
    } finally {
      setImporting(false);
    }
  }

  function wipe() {
    return wipeAllData().then(() => setView('setup'), reportError);
  }

  return (
    <div class="page settings-page">
      <h1 class="page-title page-title-block">设置</h1>
      <div class="settings-column">
        {NUMBER_FIELDS.map(({ name, label, min, max }) => (
          <label class="setting" key={name}>
            <span class="setting-label">{label}</span>
            <NumberField
              class="field"
              name={name}
              min={String(min)}
              max={String(max)}
              value={settings[name]}
              onText={(t) => setTyped({ ...typed, [name]: parseSetting(t, DEFAULT_SETTINGS[name]) })}
            />
          </label>
        ))}
        <button type="button" class="button-primary" onClick={save}>
          {saved ? '已保存 ✓' : '保存设置'}
        </button>
        <div class="separator" />
        <div class="settings-pair">
          <button type="button" class="button-export" onClick={download}>
            <DownloadIcon size={16} />
            导出数据
          </button>
          <button type="button" class="button-export" onClick={downloadCsv}>
            <DownloadIcon size={16} />
            导出 CSV
          </button>
        </div>
        <p class="field-hint">导出文件未加密</p>
        <button type="button" class="button-export" onClick={() => fileInput.current?.click()}>
          <UploadIcon size={16} />
          导入数据
        </button>
        <input
          ref={fileInput}
          class="visually-hidden"
          type="file"
          name="import_file"
          accept=".json,.csv,application/json,text/csv"
          tabIndex={-1}
          aria-hidden="true"
          onChange={chooseFile}
        />
        {imported && (
          <p class="import-done" role="status">
            {imported}
          </p>
        )}
        <ChangePasswordForm />
        <button type="button" class="button-wipe" onClick={askWipe}>
          <TrashIcon size={16} />
          清除所有数据
        </button>
      </div>
      {wiping && (
        <WipeDialog
          title="清除所有数据"
          count={wiping.count}
          onExport={download}
          onConfirm={wipe}
          onCancel={() => setWiping(null)}
        />
      )}
      {pending && (
        <ImportDialog
          fileName={pending.name}
          mode={pending.mode}
          preview={pending.preview}
          stored={pending.stored}
          busy={importing}
          onMode={(mode) => setPending({ ...pending, mode })}
          onConfirm={confirmImport}
          onCancel={() => setPending(null)}
        />
      )}
    </div>
  );
}
