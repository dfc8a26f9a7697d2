// The charts' colours, from the theme's custom properties, so that they follow the light
// and dark appearance and a swap of the rise and fall colours without knowing of either.
import { FALL_COLOR, RISE_COLOR } from './format.js';

export function chartColors(el = document.documentElement) {
  const style = getComputedStyle(el);
  const read = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  return {
    up: read('--rise', RISE_COLOR),
    down: read('--fall', FALL_COLOR),
    flat: read('--text-secondary', '#6e6e73'),
    text: read('--text-secondary', '#6e6e73'),
    primary: read('--text-primary', '#1d1d1f'),
    grid: read('--border-light', '#e5e5ea'),
    background: read('--bg-primary', '#ffffff'),
    price: read('--info', '#007aff'),
    average: read('--warning', '#ff9500'),
  };
}

// Calls `onChange` when the appearance switches; answers the function that stops it.
export function watchAppearance(onChange) {
  const query = window.matchMedia?.('(prefers-color-scheme: dark)');
  if (!query) return () => {};
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

// The colour of a value against a base: up, down or flat.
export function toneOf(colors, value, base) {
  if (!Number.isFinite(value) || !Number.isFinite(base) || value === base) return colors.flat;
  return value > base ? colors.up : colors.down;
}
