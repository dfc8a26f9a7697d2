import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { createAlert, deleteAlert, updateAlert } from '../api/api.js';
import {
  ALERT_KINDS,
  askNotificationPermission,
  firedAtText,
  kindLabel,
  notificationsRefused,
  parseThreshold,
  thresholdText,
} from '../lib/alerts.js';
import { changeColor, fixed2, signed2 } from '../lib/format.js';
import { reportError, setError } from '../store.js';
import { DialogFrame } from './DialogFrame.jsx';
import { TrashIcon } from './Icons.jsx';

// The price alerts of one stock: its price and change now, the list with a switch, an
// editable threshold, the last firing and a delete button each, and a row to add one.
// `alerts` are this code's; `quote` its latest quote, if any; `onChanged` reloads the
// alerts after any change.
export function AlertDialog({ stock, quote, alerts, onChanged, onClose }) {
  const [kind, setKind] = useState(ALERT_KINDS[0].kind);
  const [threshold, setThreshold] = useState('');
  // The alert whose threshold is being edited, and the text typed for it.
  const [editingId, setEditingId] = useState(null);
  const [edited, setEdited] = useState('');
  const busy = useRef(false);
  const panel = useRef(null);
  const thresholdField = useRef(null);
  const unit = ALERT_KINDS.find((k) => k.kind === kind).unit;

  // The alerts read afresh on opening: a refresh since they were last read may have
  // fired one, and its last firing is shown here.
  const reload = useRef(onChanged);
  reload.current = onChanged;
  useEffect(() => {
    Promise.resolve(reload.current()).catch(() => {});
  }, []);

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

  // The threshold being edited has the focus, its text selected for typing over.
  // At once when the field appears (a layout effect, not after the paint): typed keys that
  // arrive in between would otherwise land before the selection and keep the old value's
  // digits.
  useLayoutEffect(() => {
    const field = editingId && panel.current?.querySelector('.alert-edit-field');
    field?.focus();
    field?.select();
  }, [editingId]);

  function startEdit(alert) {
    setEditingId(alert.id);
    setEdited(String(alert.threshold));
  }

  // A new threshold arms the alert again (the backend does so on any change).
  function saveEdit(alert) {
    const parsed = parseThreshold(alert.kind, edited);
    if (parsed.error) {
      setError(parsed.error);
      return;
    }
    change(async () => {
      await updateAlert(alert.id, parsed.value, alert.enabled);
      setEditingId(null);
    });
  }

  const price = quote?.current_price;
  const traded = Number.isFinite(price) && price > 0;

  return (
    <DialogFrame
      panelRef={panel}
      className="alert-dialog"
      titleId="alert-dialog-title"
      title={`价格提醒 · ${stock.name} ${stock.code}`}
      onClose={onClose}
    >
      <div class="alert-quote">
        现价 <span class="alert-price">{traded ? fixed2(price) : '--'}</span>
        <span class="alert-change" style={traded ? { color: changeColor(quote.change) } : undefined}>
          {traded ? `${signed2(quote.change)} (${signed2(quote.change_percent)}%)` : '--'}
        </span>
      </div>
      {notificationsRefused() && <p class="alert-hint alert-no-notify">浏览器未允许通知，提醒只在页面内显示</p>}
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
                  <span class="alert-what">{editingId === a.id ? kindLabel(a.kind) : what}</span>
                </label>
                {editingId === a.id ? (
                  <input
                    class="field alert-edit-field"
                    inputMode="decimal"
                    aria-label={`新阈值 ${kindLabel(a.kind)}`}
                    value={edited}
                    onInput={(e) => setEdited(e.currentTarget.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') saveEdit(a);
                      if (e.key === 'Escape') {
                        e.stopPropagation();
                        setEditingId(null);
                      }
                    }}
                  />
                ) : (
                  <button type="button" class="alert-edit" aria-label={`修改阈值 ${what}`} onClick={() => startEdit(a)}>
                    修改
                  </button>
                )}
                {editingId === a.id && (
                  <button type="button" class="alert-edit" onClick={() => saveEdit(a)}>
                    保存
                  </button>
                )}
                <span class="alert-fired">
                  {a.last_fired_at ? `上次提醒 ${firedAtText(a.last_fired_at)}` : '未曾提醒'}
                </span>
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
