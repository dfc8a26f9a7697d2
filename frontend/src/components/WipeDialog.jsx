import { useEffect, useRef, useState } from 'preact/hooks';
import { DialogFrame } from './DialogFrame.jsx';

// The word the user types before anything is erased.
export const CONFIRM_WORD = '清除';

export function lossText(count) {
  return Number.isInteger(count)
    ? `将永久删除 ${count} 只自选股、设置和主密码，无法恢复`
    : '将永久删除所有自选股、设置和主密码，无法恢复';
}

// Asks before everything is erased. `count` is the number of stocks when known (not
// while locked); `onExport`, when given, offers a backup first; `onConfirm` does the
// erasing and answers a promise. Cancel, the close icon and Escape leave everything as
// it was; a click on the backdrop does nothing, like in every other dialog.
export function WipeDialog({ title, intro, count, onExport, onConfirm, onCancel }) {
  const [word, setWord] = useState('');
  const [busy, setBusy] = useState(false);
  const input = useRef(null);
  const ready = word === CONFIRM_WORD && !busy;

  useEffect(() => {
    input.current?.focus();
  }, []);

  async function confirm() {
    if (!ready) return;
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      setBusy(false);
    }
  }

  return (
    <DialogFrame
      titleId="wipe-title"
      title={title}
      className="wipe-dialog"
      role="alertdialog"
      onKeyDown={(e) => e.key === 'Enter' && confirm()}
      onClose={onCancel}
    >
      {intro && <p class="wipe-text">{intro}</p>}
      <p class="wipe-text wipe-loss">{lossText(count)}</p>
      {onExport && (
        <p class="wipe-text wipe-export">
          建议先导出数据备份。
          <button type="button" class="link-button" onClick={onExport}>
            导出数据
          </button>
        </p>
      )}
      <label class="wipe-confirm">
        <span class="setting-label">{`请输入“${CONFIRM_WORD}”以确认`}</span>
        <input
          ref={input}
          class="field"
          name="confirm"
          autocomplete="off"
          value={word}
          onInput={(e) => setWord(e.currentTarget.value)}
        />
      </label>
      <div class="dialog-buttons">
        <button type="button" class="button-cancel" onClick={onCancel}>
          取消
        </button>
        <button type="button" class="button-wipe-confirm" disabled={!ready} onClick={confirm}>
          永久清除
        </button>
      </div>
    </DialogFrame>
  );
}
