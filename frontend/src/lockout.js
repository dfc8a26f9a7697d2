// Every way the main view gives way to the unlock screen without the user asking:
// a command answering that the backend is locked, the page's idle count, and the
// desktop window's signal (screen saver, suspend). `page` stays as it is, so the page
// shown comes back after the unlock.
import { getState, setView } from './store.js';

export const LOCKED_TEXT = '应用已锁定';
// The event the desktop window sends after it has locked the backend by itself.
export const LOCKED_EVENT = 'moravik-locked';

// What the unlock screen says about why it came.
export const idleLockText = (minutes) => `已自动锁定（闲置 ${minutes} 分钟）`;
export const SCREEN_LOCK_TEXT = '屏幕锁定时已自动锁定';
export const BUTTON_LOCK_TEXT = '已锁定';

// `reason` is one of the texts above; a backend found locked had been idle too long.
export function showUnlockScreen(reason) {
  const state = getState();
  if (state.view !== 'main') return;
  setView('unlock', typeof reason === 'string' ? reason : idleLockText(state.settings.auto_lock_minutes));
}

// Wraps a command call: the locked answer switches to the unlock screen, and the
// rejection goes on to the caller as before.
export function watchLocked(promise) {
  return promise.catch((e) => {
    if (e === LOCKED_TEXT) showUnlockScreen();
    throw e;
  });
}
