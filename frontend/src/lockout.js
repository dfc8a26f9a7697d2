// Every way the main view gives way to the unlock screen without the user asking:
// a command answering that the backend is locked, the page's idle count, and the
// desktop window's signal (screen saver, suspend). `page` stays as it is, so the page
// shown comes back after the unlock.
import { getState, setView } from './store.js';

export const LOCKED_TEXT = '应用已锁定';
// The event the desktop window sends after it has locked the backend by itself.
export const LOCKED_EVENT = 'moravik-locked';

export function showUnlockScreen() {
  if (getState().view === 'main') setView('unlock');
}

// Wraps a command call: the locked answer switches to the unlock screen, and the
// rejection goes on to the caller as before.
export function watchLocked(promise) {
  return promise.catch((e) => {
    if (e === LOCKED_TEXT) showUnlockScreen();
    throw e;
  });
}
