// The add/edit dialog's checks before anything is sent: what a save would store, or why
// it is refused.
import { CODE_FORMAT_ERROR, normalizeCode } from './codes.js';

export const DEFAULT_GROUP = '自选';
export const PRESET_GROUPS = ['自选', '重仓', '观察', '长线', '短线'];
export const MISSING_FIELDS_ERROR = '请输入股票代码和名称';
export const DUPLICATE_ERROR = '该分组已有此股票';

// Whether another entry of the group already holds the code. `exceptId` is the entry
// being edited, which may keep its own code and group.
export function isDuplicateInGroup(stocks, code, group, exceptId = null) {
  return stocks.some((s) => s.id !== exceptId && s.code === code && s.group_name === group);
}

// The code to store for what the field holds: its canonical form; or, when editing, the
// stored code unchanged even if it is not one we can place, so that an entry written
// before codes were checked can still have its notes edited. Null means refused.
export function codeToStore(text, editing = null) {
  const code = normalizeCode(text);
  if (code) return code;
  return editing && text === editing.code ? text : null;
}

// The group suggestions of the dialog: the page's groups (`groups`, in the tabs' order,
// empty ones included), the groups in use, in order of first appearance, then the presets
// not yet among them.
export function groupChoices(stocks, groups = []) {
  return [...new Set([...groups, ...stocks.map((s) => s.group_name), ...PRESET_GROUPS].filter(Boolean))];
}

// { entry } with the form as it will be stored (canonical code, group trimmed, an empty
// group meaning the default), or { field, error } naming the refusal. Name and notes
// stay exactly as typed.
export function checkEntry(form, stocks, editing = null) {
  if (!form.code || !form.name) return { field: 'form', error: MISSING_FIELDS_ERROR };
  const code = codeToStore(form.code, editing);
  if (!code) return { field: 'code', error: CODE_FORMAT_ERROR };
  const group = String(form.group_name ?? '').trim() || DEFAULT_GROUP;
  const moved = !editing || code !== editing.code || group !== editing.group_name;
  if (moved && isDuplicateInGroup(stocks, code, group, editing?.id ?? null)) {
    return { field: 'code', error: DUPLICATE_ERROR };
  }
  return { entry: { ...form, code, group_name: group } };
}
