// Every setting the page keeps, with the value that holds until the backend answers and
// that an emptied field falls back to. A new setting is one line here: the store loads it
// after each unlock, the settings page's form carries it, and a save stores it.
export const DEFAULT_SETTINGS = Object.freeze({ auto_lock_minutes: 5, refresh_interval: 30 });

// The settings as the backend answered them, a setting it does not know at its default.
export function withDefaults(answer) {
  return { ...DEFAULT_SETTINGS, ...answer };
}
