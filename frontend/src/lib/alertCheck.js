// The check after a refresh, on whichever page refreshed: the alerts these quotes set off,
// each as a desktop notification, and all of them in one notice, a line each.
import { checkAlerts } from '../api/api.js';
import { noteFirings, reportError, showAlertNotice } from '../store.js';
import { alertQuotes, firedText, notify } from './alerts.js';

// `stocks` give the names the user chose; a code without an entry takes the quote's name.
export function reportFiredAlerts(quotes, stocks) {
  if (quotes.length === 0) return Promise.resolve();
  return checkAlerts(alertQuotes(quotes)).then((fired) => {
    if (fired.length === 0) return;
    const names = new Map();
    for (const s of stocks) if (!names.has(s.code)) names.set(s.code, s.name);
    for (const q of quotes) if (!names.has(q.code) && q.name) names.set(q.code, q.name);
    const texts = fired.map((f) => firedText(f, names.get(f.code)));
    for (const text of texts) notify(text);
    showAlertNotice(texts.join('\n'));
    noteFirings(fired.length);
  }, reportError);
}
