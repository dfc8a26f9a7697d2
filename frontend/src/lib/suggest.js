// The add dialog's stock suggestions: which query to ask about, and how ↑/↓ move the
// highlighted one.

// How long typing must pause before the service is asked.
export const SUGGEST_DELAY_MS = 200;

// The text to ask about, or '' for none: spaces trimmed, and nothing past what the
// backend accepts (64 bytes of UTF-8) is ever sent.
export function suggestQuery(typed) {
  const query = String(typed ?? '').trim();
  if (!query || new TextEncoder().encode(query).length > 64) return '';
  return query;
}

// The highlighted row after ↑ (delta -1) or ↓ (+1) among `count` rows, wrapping round;
// -1 stands for none highlighted.
export function moveHighlight(current, count, delta) {
  if (count === 0) return -1;
  if (current < 0) return delta > 0 ? 0 : count - 1;
  return (current + delta + count) % count;
}
