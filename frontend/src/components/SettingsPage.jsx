import { useEffect, useState } from 'preact/hooks';
import { exportData, getSettings, getStocks, saveSettings, wipeAllData } from '../api/api.js';
import { parseSetting } from '../lib/format.js';
import { reportError, setView } from '../store.js';
import { DownloadIcon, TrashIcon } from './Icons.jsx';
import { NumberField } from './NumberField.jsx';
import { WipeDialog } from './WipeDialog.jsx';

export function SettingsPage() {
  const [settings, setSettings] = useState({ auto_lock_minutes: 5, refresh_interval: 30 });
  const [saved, setSaved] = useState(false);
  // null: closed; otherwise the dialog is open, with the number of stocks when known.
  const [wiping, setWiping] = useState(null);

  useEffect(() => {
    // A failed load leaves the defaults in the form.
    getSettings().then(setSettings, () => {});
  }, []);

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
      const text = await exportData();
      const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = 'stocks_export.json';
      document.body.appendChild(link);
      link.click();
      link.remove();
      URL.revokeObjectURL(url);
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

  function wipe() {
    return wipeAllData().then(() => setView('setup'), reportError);
  }

  return (
    <div class="page settings-page">
      <h1 class="page-title page-title-block">设置</h1>
      <div class="settings-column">
        <label class="setting">
          <span class="setting-label">自动锁定（分钟）</span>
          <NumberField
            class="field"
            name="auto_lock_minutes"
            min="1"
            max="60"
            value={settings.auto_lock_minutes}
            onText={(t) => setSettings({ ...settings, auto_lock_minutes: parseSetting(t, 5) })}
          />
        </label>
        <label class="setting">
          <span class="setting-label">行情刷新间隔（秒）</span>
          <NumberField
            class="field"
            name="refresh_interval"
            min="10"
            max="300"
            value={settings.refresh_interval}
            onText={(t) => setSettings({ ...settings, refresh_interval: parseSetting(t, 30) })}
          />
        </label>
        <button type="button" class="button-primary" onClick={save}>
          {saved ? '已保存 ✓' : '保存设置'}
        </button>
        <div class="separator" />
        <button type="button" class="button-export" onClick={download}>
          <DownloadIcon size={16} />
          导出数据
        </button>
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
    </div>
  );
}
