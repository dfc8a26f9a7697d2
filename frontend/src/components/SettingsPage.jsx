import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  exportCsv, exportData, getDashboard, getStocks, importData, openDownloadFolder, saveSettings, wipeAllData,
} from '../api/api.js';
import { decodeImportFile, downloadText, exportName } from '../lib/importFile.js';
import { checkSettingText, NUMBER_SETTINGS, RISE_COLORS } from '../lib/settings.js';
import { reportError, setView, useStore } from '../store.js';
import { ChangePasswordForm } from './ChangePasswordForm.jsx';
import { DownloadIcon, TrashIcon, UploadIcon } from './Icons.jsx';
import { ImportDialog } from './ImportDialog.jsx';
import { WipeDialog } from './WipeDialog.jsx';

export function SettingsPage() {
  // The form: the stored settings (which may arrive while the page shows, just after an
  // unlock) under the text typed since the page opened or last saved. The text is kept
  // as typed; it is read, checked and given its fallback only on save.
  const stored = useStore((s) => s.settings);
  const [typed, setTyped] = useState({});
  // A field's message, by name, from the last save that was refused.
  const [problems, setProblems] = useState({});
  const [saved, setSaved] = useState(false);
  // null: closed; otherwise the dialog is open, with the number of stocks when known.
  const [wiping, setWiping] = useState(null);
  // The import under way: the file's text and name, the dry run's counts, the number of
  // stocks stored now, the chosen mode; null while no dialog is open.
  const [pending, setPending] = useState(null);
  const [importing, setImporting] = useState(false);
  const [imported, setImported] = useState('');
  const fileInput = useRef(null);
  // Where the desktop window saved the last export ("~/Downloads/…"); a browser says
  // that itself, and never sends the event.
  const [exportedTo, setExportedTo] = useState('');

  useEffect(() => {
    const onExported = (e) => setExportedTo(String(e.detail));
    window.addEventListener('moravik-exported', onExported);
    return () => window.removeEventListener('moravik-exported', onExported);
  }, []);

  async function save() {
    const settings = { ...stored };
    const found = {};
    for (const field of NUMBER_SETTINGS) {
      const text = typed[field.name];
      if (text === undefined) continue;
      const checked = checkSettingText(text, field);
      if (checked.error) found[field.name] = checked.error;
      else settings[field.name] = checked.value;
    }
    if (typed.rise_color !== undefined) settings.rise_color = typed.rise_color;
    setProblems(found);
    // Nothing is saved while one field is out of its range: half a form would be stored.
    if (Object.keys(found).length > 0) return;
    try {
      await saveSettings(settings);
      // The fields show what was stored, an emptied one its fallback.
      setTyped({});
      setSaved(true);
      // Each save has its own timer; the first to end puts the label back.
      setTimeout(() => setSaved(false), 2000);
    } catch (e) {
      reportError(e);
    }
  }

  async function download() {
    try {
      downloadText(await exportData(), exportName('json'), 'application/json');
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
      downloadText(await exportCsv(), exportName('csv'), 'text/csv;charset=utf-8');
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
        {NUMBER_SETTINGS.map(({ name, label, min, max, unit }) => (
          <div class="setting" key={name}>
            <label class="setting-label" for={`setting-${name}`}>
              {label}
            </label>
            <div class="setting-row">
              <SettingField
                id={`setting-${name}`}
                class="field"
                name={name}
                min={String(min)}
                max={String(max)}
                shown={typed[name] ?? String(stored[name])}
                invalid={Boolean(problems[name])}
                describedBy={`setting-${name}-range`}
                onText={(t) => setTyped((old) => ({ ...old, [name]: t }))}
              />
              <span class="setting-range" id={`setting-${name}-range`}>{`${min}–${max} ${unit}`}</span>
            </div>
            {problems[name] && (
              <p class="setting-message" role="alert">
                {problems[name]}
              </p>
            )}
          </div>
        ))}
        <div class="setting">
          <label class="setting-label" for="setting-rise_color">
            涨跌颜色
          </label>
          <div class="setting-row">
            <select
              id="setting-rise_color"
              class="field"
              value={typed.rise_color ?? stored.rise_color}
              onChange={(e) => {
                const value = e.currentTarget.value;
                setTyped((old) => ({ ...old, rise_color: value }));
              }}
            >
              {RISE_COLORS.map(({ value, label }) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </div>
        </div>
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
        {exportedTo && (
          <p class="export-done" role="status">
            <span>{`已导出到 ${exportedTo}`}</span>
            <button type="button" class="button-retry" onClick={() => openDownloadFolder().catch(reportError)}>
              打开文件夹
            </button>
          </p>
        )}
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

// A number field that never rewrites what is being typed: its text is set only when the
// text to show is not the one last typed or set (the stored value arriving, or a save
// that applied a fallback).
function SettingField({ shown, onText, invalid, describedBy, ...rest }) {
  const ref = useRef(null);
  const last = useRef(null);
  useLayoutEffect(() => {
    if (shown === last.current) return;
    ref.current.value = shown;
    last.current = shown;
  });
  return (
    <input
      ref={ref}
      type="number"
      aria-invalid={invalid ? 'true' : undefined}
      aria-describedby={describedBy}
      onInput={(e) => {
        last.current = e.currentTarget.value;
        onText(last.current);
      }}
      {...rest}
    />
  );
}
