import { useEffect, useRef, useState } from 'preact/hooks';
import { createAlert, deleteAlert, updateAlert } from '../api/api.js';
import { ALERT_KINDS, askNotificationPermission, kindLabel, parseThreshold, thresholdText } from '../lib/alerts.js';
import { reportError, setError } from '../store.js';
import { DialogFrame } from './DialogFrame.jsx';
import { TrashIcon } from './Icons.jsx';

// The price alerts of one stock: the list with a switch and a delete button each, and a
// row to add one. `alerts` are this code's; `onChanged` reloads them after any change.
export function AlertDialog({ stock, alerts, onChanged, onClose }) {
  const [kind, setKind] = useState(ALERT_KINDS[0].kind);
  const [threshold, setThreshold] = useState('');
  const busy = useRef(false);
  const panel = useRef(null);
  const thresholdField = useRef(null);
  const unit = ALERT_KINDS.find((k) => k.kind === kind).unit;

  // Keyboard users start in the first field and get back to the row's bell on close.
  useEffect(() => {
    const opener = document.activeElement;
    panel.current?.querySelector('select')?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  // One change at a time, each followed by a reload of the list. The controls stay
  // enabled meanwhile, so that the focus stays where the user left it.
  async function change(action) {
    if (busy.current) return;
    busy.current = true;
    try {
      await action();
      await onChanged();
    } catch (e) {
      reportError(e);
    } finally {
      busy.current = false;
    }
  }

  function add() {
    const parsed = parseThreshold(kind, threshold);
    if (parsed.error) {
      setError(parsed.error);
      thresholdField.current?.focus();
      return;
    }
    // Asked while the user acts, which is when a browser lets a page ask.
    askNotificationPermission();
    change(async () => {
      await createAlert(stock.code, kind, parsed.value);
      setThreshold('');
    });
  }

  return (
    <DialogFrame
      panelRef={panel}
      className="alert-dialog"
      titleId="alert-dialog-title"
      title={`价格提醒 · ${stock.name} ${stock.code}`}
      onClose={onClose}
    >
      {alerts.length === 0 ? (
        <div class="alert-empty">暂无提醒</div>
      ) : (
        <ul class="alert-list">
          {alerts.map((a) => {
            const what = `${kindLabel(a.kind)} ${thresholdText(a.kind, a.threshold)}`;
            return (
              <li key={a.id} class={a.enabled ? 'alert-item' : 'alert-item alert-off'} data-id={a.id}>
                <label class="alert-toggle">
                  <input
                    type="checkbox"
                    checked={a.enabled}
                    onChange={() => change(() => updateAlert(a.id, a.threshold, !a.enabled))}
                  />
                  <span class="alert-what">{what}</span>
                </label>
                <button
                  type="button"
                  class="alert-delete"
                  aria-label={`删除提醒 ${what}`}
                  onClick={() => change(() => deleteAlert(a.id))}
                >
                  <TrashIcon size={14} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div class="alert-add-row">
        <select
          class="field"
          name="kind"
          aria-label="提醒类型"
          value={kind}
          onChange={(e) => setKind(e.currentTarget.value)}
        >
          {ALERT_KINDS.map((k) => (
            <option key={k.kind} value={k.kind}>
              {k.label}
            </option>
          ))}
        </select>
        <input
          ref={thresholdField}
          class="field"
          name="threshold"
          inputMode="decimal"
          aria-label={`阈值（${unit}）`}
          placeholder={`阈值（${unit}）`}
          value={threshold}
          onInput={(e) => setThreshold(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') add();
          }}
        />
        <button type="button" class="button-save alert-add" onClick={add}>
          添加
        </button>
      </div>
      <p class="alert-hint">每次刷新行情后检查；越过阈值时提醒一次，回到阈值另一侧后才会再次提醒。</p>
    </DialogFrame>
  );
}
