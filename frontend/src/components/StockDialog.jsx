import { useEffect, useRef } from 'preact/hooks';
import { parseCost, parseQuantity } from '../lib/format.js';
import { NumberField } from './NumberField.jsx';
import { XIcon } from './Icons.jsx';

export const PRESET_GROUPS = ['自选', '重仓', '观察', '长线', '短线'];

// The add/edit form. The page owns the form object; this only shows and edits it.
export function StockDialog({ editing, form, onChange, onSave, onClose }) {
  const set = (key) => (value) => onChange({ ...form, [key]: value });
  const text = (key) => (e) => set(key)(e.currentTarget.value);
  const panel = useRef(null);

  // Keyboard users start in the first field and get back to where they were on close.
  useEffect(() => {
    const opener = document.activeElement;
    panel.current?.querySelector('input')?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  // Escape closes like "取消"; Tab stays inside the dialog, as the page behind is inert.
  function onKeyDown(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'Tab') {
      const focusable = panel.current.querySelectorAll('button, input, select, textarea');
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  return (
    // The backdrop swallows clicks on purpose: a stray click must not lose typed input.
    <div class="dialog-backdrop">
      <div
        ref={panel}
        class="dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby="dialog-title"
        onKeyDown={onKeyDown}
      >
        <div class="dialog-title-row">
          <h2 class="dialog-title" id="dialog-title">
            {editing ? '编辑' : '添加自选股'}
          </h2>
          <button type="button" class="dialog-close" aria-label="关闭" onClick={onClose}>
            <XIcon size={20} />
          </button>
        </div>
        <div class="dialog-fields">
          <input
            class="field"
            name="code"
            placeholder="股票代码 * (如 sh600519)"
            value={form.code ?? ''}
            onInput={text('code')}
          />
          <input
            class="field"
            name="name"
            placeholder="股票名称 *"
            value={form.name ?? ''}
            onInput={text('name')}
          />
          <select class="field" name="group_name" value={form.group_name || '自选'} onChange={text('group_name')}>
            {PRESET_GROUPS.map((g) => (
              <option key={g} value={g}>
                {g}
              </option>
            ))}
          </select>
          <div class="dialog-numbers">
            <NumberField
              class="field"
              name="cost_price"
              step="0.01"
              placeholder="成本价"
              value={form.cost_price ?? 0}
              onText={(t) => set('cost_price')(parseCost(t))}
            />
            <NumberField
              class="field"
              name="quantity"
              placeholder="持仓数量"
              value={form.quantity ?? 0}
              onText={(t) => set('quantity')(parseQuantity(t))}
            />
          </div>
          <textarea
            class="field dialog-notes"
            name="notes"
            rows={2}
            placeholder="备注"
            value={form.notes ?? ''}
            onInput={text('notes')}
          />
        </div>
        <div class="dialog-buttons">
          <button type="button" class="button-cancel" onClick={onClose}>
            取消
          </button>
          <button type="button" class="button-save" onClick={onSave}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
