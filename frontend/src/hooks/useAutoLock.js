import { useEffect } from 'preact/hooks';
import { getSettings, lock } from '../api/api.js';
import { startIdleLock } from '../lib/idle.js';
import { LOCKED_EVENT, onSettingsSaved, showUnlockScreen } from '../lockout.js';

function lockNow() {
  // The unlock screen comes whatever the backend answers: the page must not stay open.
  lock().then(showUnlockScreen, showUnlockScreen);
}

// While the main view shows: the idle count from `auto_lock_minutes`, and the desktop
// window's lock signal.
export function useAutoLock(active) {
  useEffect(() => {
    if (!active) return undefined;
    let idle = { stop() {} };
    let ended = false;
    const restart = (settings) => {
      idle.stop();
      if (!ended) idle = startIdleLock({ minutes: settings.auto_lock_minutes, onIdle: lockNow, target: window });
    };
    // Until the settings answer, the default of 5 minutes counts.
    restart({ auto_lock_minutes: 5 });
    getSettings().then(restart, () => {});
    const unsubscribe = onSettingsSaved(restart);
    window.addEventListener(LOCKED_EVENT, showUnlockScreen);
    return () => {
      ended = true;
      idle.stop();
      unsubscribe();
      window.removeEventListener(LOCKED_EVENT, showUnlockScreen);
    };
  }, [active]);
}
