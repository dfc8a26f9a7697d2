import { parseSetting } from './format.js';

// Every setting the page keeps, with the value that holds until the backend answers and
// that an emptied field falls back to. A new setting is one line here: the store loads it
// after each unlock, the settings page's form carries it, and a save stores it.
// `rise_color`: 'red' shows a rise in red and a fall in green, 'green' the other way round;
// `watchlist_columns`: the list's optional columns in order (lib/columns.js), '' for the default.
export const DEFAULT_SETTINGS = Object.freeze({
  auto_lock_minutes: 5,
  refresh_interval: 30,
  rise_color: 'red',
  watchlist_columns: '',
});

export const RISE_COLORS = Object.freeze([
  { value: 'red', label: '红涨绿跌' },
  { value: 'green', label: '绿涨红跌' },
]);

// The settings as the backend answered them, a setting it does not know at its default.
export function withDefaults(answer) {
  return { ...DEFAULT_SETTINGS, ...answer };
}

// The settings typed as whole numbers, with the range the backend accepts.
export const NUMBER_SETTINGS = Object.freeze([
  { name: 'auto_lock_minutes', label: '自动锁定（分钟）', min: 1, max: 60, unit: '分钟' },
  { name: 'refresh_interval', label: '行情刷新间隔（秒）', min: 10, max: 300, unit: '秒' },
]);

// A field's text as it is saved: its leading whole number ("12.7" is 12), where an empty
// field or 0 stands for the default. { value } inside the field's range, else { error }.
export function checkSettingText(text, { name, min, max, unit }) {
  const value = parseSetting(String(text), DEFAULT_SETTINGS[name]);
  if (value < min || value > max) return { error: `请输入 ${min}–${max} ${unit}之间的整数` };
  return { value };
}
