// Keyboard commands: single keys on a page, Esc and Enter in dialogs.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

// Whether the element takes typed text, so that a plain key belongs to it.
export function takesText(el) {
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}

// A key press an input method is still composing (Enter then picks a candidate).
const composing = (e) => e.isComposing || e.keyCode === 229;
const modified = (e) => e.ctrlKey || e.metaKey || e.altKey;

// Page-wide single keys, e.g. { '/': focusSearch }, while `enabled`: never when a field
// has focus, a modal dialog is open, a modifier is held, or while an input method
// composes. `onCharacter`, if given, takes any other digit or Latin letter typed (the
// start of a code or of a name's pinyin).
// The listener stays for the page's life and reads `enabled` as last drawn, so that a
// key pressed just after a dialog closed is not lost while an effect waits for a frame.
export function usePageKeys(keys, enabled = true, onCharacter = undefined) {
  const latest = useRef({ keys, enabled, onCharacter });
  latest.current = { keys, enabled, onCharacter };
  useEffect(() => {
    const onKey = (e) => {
      if (!latest.current.enabled) return;
      // Any modal dialog, this page's or another part's, owns the keys while it is open.
      if (document.querySelector('[aria-modal="true"]')) return;
      if (e.defaultPrevented || composing(e) || modified(e) || takesText(e.target)) return;
      const typed = latest.current.onCharacter && /^[0-9A-Za-z]$/.test(e.key) ? e.key : '';
      const action = latest.current.keys[e.key] ?? (typed && (() => latest.current.onCharacter(typed)));
      if (!action) return;
      // The key is a command, not text: "/" must not land in the field it focuses.
      e.preventDefault();
      action();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

// Esc closes the open dialog without saving, wherever the focus is.
export function useEscape(onEscape) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  // Before the first paint: a key pressed as soon as the dialog shows must close it.
  useLayoutEffect(() => {
    const onKey = (e) => {
      if (e.key !== 'Escape' || composing(e)) return;
      e.preventDefault();
      latest.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

// Tab stays inside a modal dialog, as the page behind it is inert: from the last control
// to the first and back. True when the key was Tab. The ends are the controls Tab can
// reach: not a disabled one, and of a group of radio buttons only the chosen one.
const TABBABLE = [
  'button:not(:disabled)',
  'input:not(:disabled):not([type="radio"]:not(:checked))',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
].join(', ');

export function keepTabInside(e, panel) {
  if (e.key !== 'Tab' || !panel) return false;
  const focusable = panel.querySelectorAll(TABBABLE);
  if (focusable.length === 0) {
    e.preventDefault();
    return true;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
  return true;
}

// Whether a key press in a dialog is the Enter that saves: in a field, not on a button
// (which Enter activates by itself), and not Shift+Enter, which starts a new line in a
// text area.
export function isSaveKey(e) {
  if (e.key !== 'Enter' || composing(e) || modified(e) || !takesText(e.target)) return false;
  return !(e.target.tagName === 'TEXTAREA' && e.shiftKey);
}

// Asked of the page shown when the user presses F5 or Ctrl+R (⌘R): refresh its quotes.
export const REFRESH_EVENT = 'moravik-refresh';

// Whether a key press asks to reload: F5, or Ctrl+R / ⌘R without Shift.
export function isReloadKey(e) {
  if (e.key === 'F5' && !e.altKey) return true;
  return Boolean(e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'r' || e.key === 'R');
}

// While the main view shows, the reload keys refresh quotes instead: a reload would lose
// the unlocked session and show the unlock screen. The page shown hears REFRESH_EVENT.
export function useRefreshKeys(active) {
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e) => {
      if (!isReloadKey(e)) return;
      e.preventDefault();
      window.dispatchEvent(new Event(REFRESH_EVENT));
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active]);
}

// The watchlist's rows are one Tab stop; these keys move between them. The row a key
// leads to from row `index` of `count`, `page` rows being a screenful, or null for a key
// that does not move (Alt+↑/↓ and the like are left to other commands).
export function rowTarget(e, index, count, page) {
  if (count === 0 || composing(e) || modified(e) || e.shiftKey) return null;
  const last = count - 1;
  const step = Math.max(1, page);
  switch (e.key) {
    case 'ArrowUp':
      return Math.max(0, index - 1);
    case 'ArrowDown':
      return Math.min(last, index + 1);
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageUp':
      return Math.max(0, index - step);
    case 'PageDown':
      return Math.min(last, index + step);
    default:
      return null;
  }
}

// ← and → within a row: from the row (-1) into its first action, along the actions, and
// from the first action back to the row. The action a key leads to, or undefined for
// another key. The ends hold: → on the last action stays there.
export function actionTarget(e, at, count) {
  if (count === 0 || composing(e) || modified(e) || e.shiftKey) return undefined;
  if (e.key === 'ArrowRight') return Math.min(count - 1, at + 1);
  if (e.key === 'ArrowLeft') return Math.max(-1, at - 1);
  return undefined;
}
