import { useEffect, useRef } from 'preact/hooks';
import { importSummary } from '../lib/importFile.js';
import { DialogFrame } from './DialogFrame.jsx';
import { ImportSummary } from './ImportSummary.jsx';

// What an import will do, shown before anything is written. The page owns the state;
// this only shows it and reports the choice. While the import runs, nothing closes it.
export function ImportDialog({ fileName, mode, preview, stored, busy, onMode, onConfirm, onCancel }) {
  const first = useRef(null);
  useEffect(() => first.current?.focus(), []);

  return (
    <DialogFrame
      titleId="import-title"
      title="导入数据"
      closeButton={false}
      onClose={() => {
        if (!busy) onCancel();
      }}
    >
      <p class="import-file">{fileName}</p>
      <fieldset class="import-modes">
        <legend class="setting-label">导入方式</legend>
        <label class="import-mode">
          <input
            ref={first}
            type="radio"
            name="import-mode"
            value="merge"
            checked={mode === 'merge'}
            onChange={() => onMode('merge')}
          />
          合并：保留现有股票，只添加新的
        </label>
        <label class="import-mode">
          <input
            type="radio"
            name="import-mode"
            value="replace"
            checked={mode === 'replace'}
            onChange={() => onMode('replace')}
          />
          替换：删除现有的全部股票，换成文件中的
        </label>
      </fieldset>
      <p class="import-summary" role="status">
        {importSummary(mode, preview, stored)}
      </p>
      <ImportSummary preview={preview} />
      <div class="dialog-buttons">
        <button type="button" class="button-cancel" onClick={onCancel} disabled={busy}>
          取消
        </button>
        <button type="button" class="button-save" onClick={onConfirm} disabled={busy}>
          确认导入
        </button>
      </div>
    </DialogFrame>
  );
}
