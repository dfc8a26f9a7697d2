// The name of a stock, asked of the quote service so that nobody has to type it.
import { fetchQuotes } from '../api/api.js';

export const UNKNOWN_STOCK = '未找到该股票';

// One request at a time for the same codes: the dialog asks for a code's name, and the
// stock saved a moment later wants the very same quote, so the second waits for the first.
const asking = new Map();
export function fetchQuotesShared(codes) {
  const key = codes.join(',');
  let answer = asking.get(key);
  if (!answer) {
    answer = fetchQuotes(codes).finally(() => asking.delete(key));
    asking.set(key, answer);
  }
  return answer;
}

// Resolves to { name, quote } when the service knows the code, { unknown: true } when it
// answers without it, and {} when it cannot be reached: then the user types the name,
// and a failure that is no fault of the code is not worth a message.
export async function lookupName(code) {
  let quotes;
  try {
    quotes = await fetchQuotesShared([code]);
  } catch {
    return {};
  }
  const quote = quotes.find((q) => q.code === code);
  if (!quote) return { unknown: true };
  return quote.name ? { name: quote.name, quote } : { quote };
}
