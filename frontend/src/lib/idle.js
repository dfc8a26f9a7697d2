// The page's own idle lock: after `minutes` without user input it calls `onIdle` once.
// Input only records the time; the one timer looks at it when it ends, so a moving
// pointer costs no timer churn.

export const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'];

// A count below 1 minute means never; so does a value that is not a number.
export function startIdleLock({ minutes, onIdle, target, now = () => Date.now() }) {
  if (!(Number.isFinite(minutes) && minutes >= 1)) return { stop() {} };
  const limit = minutes * 60 * 1000;
  let last = now();
  let timer = null;
  const input = () => {
    last = now();
  };
  const options = { capture: true, passive: true };

  function stop() {
    clearTimeout(timer);
    timer = null;
    for (const name of INPUT_EVENTS) target.removeEventListener(name, input, options);
  }

  function check() {
    const left = last + limit - now();
    if (left > 0) {
      timer = setTimeout(check, left);
      return;
    }
    stop();
    onIdle();
  }

  for (const name of INPUT_EVENTS) target.addEventListener(name, input, options);
  timer = setTimeout(check, limit);
  return { stop };
}
