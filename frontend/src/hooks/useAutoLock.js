import { useEffect, useLayoutEffect } from 'preact/hooks';
import { lock } from '../api/api.js';
import { startIdleLock } from '../lib/idle.js';
import { idleLockText, LOCKED_EVENT, SCREEN_LOCK_TEXT, showUnlockScreen } from '../lockout.js';
import { useStore } from '../store.js';

function lockNow(minutes) {
  // The unlock screen comes whatever the backend answers: the page must not stay open.
  const show = () => showUnlockScreen(idleLockText(minutes));
  lock().then(show, show);
}

const screenLocked = () => showUnlockScreen(SCREEN_LOCK_TEXT);

// While the main view shows: the idle count from `auto_lock_minutes`, started anew when
// the setting changes (read after the unlock, or saved), and the desktop window's lock
// signal.
export function useAutoLock(active) {
  const minutes = useStore((s) => s.settings.auto_lock_minutes);

  // Started with the draw that shows the new count, not a frame later: a hidden window
  // draws no frames.
  useLayoutEffect(() => {
    if (!active) return undefined;
    const idle = startIdleLock({ minutes, onIdle: () => lockNow(minutes), target: window });
    return () => idle.stop();
  }, [active, minutes]);

  useEffect(() => {
    if (!active) return undefined;
    window.addEventListener(LOCKED_EVENT, screenLocked);
    return () => window.removeEventListener(LOCKED_EVENT, screenLocked);
  }, [active]);
}
