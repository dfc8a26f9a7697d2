import { parseCost, parseQuantity } from '../lib/format.js';
import { NumberField } from './NumberField.jsx';
import { XIcon } from './Icons.jsx';

export const PRESET_GROUPS = ['自选', '重仓', '观察', '长线', '短线'];

// The add/edit form. The page owns the form object; this only shows and edits it.
export function StockDialog({ editing, form, onChange, onSave, onClose }) {
  const set = (key) => (value) => onChange({ ...form, [key]: value });
  const text = (key) => (e) => set(key)(e.currentTarget.value);

  return (
    // The backdrop swallows clicks on purpose: a stray click must not lose typed input.
    <div class="dialog-backdrop">
      <div class="dialog-panel" role="dialog" aria-modal="true">
        <div class="dialog-title-row">
          <h2 class="dialog-title">{editing ? '编辑' : '添加自选股'}</h2>
          <span class="dialog-close" onClick={onClose}>
            <XIcon size={20} />
          </span>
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
