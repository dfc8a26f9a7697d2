// The name of a stock, asked of the quote service so that nobody has to type it.
import { fetchQuotes } from '../api/api.js';

export const UNKNOWN_STOCK = '未找到该股票';

// Resolves to { name } when the service knows the code, { unknown: true } when it
// answers without it, and {} when it cannot be reached: then the user types the name,
// and a failure that is no fault of the code is not worth a message.
export async function lookupName(code) {
  let quotes;
  try {
    quotes = await fetchQuotes([code]);
  } catch {
    return {};
  }
  const quote = quotes.find((q) => q.code === code);
  if (!quote) return { unknown: true };
  return quote.name ? { name: quote.name } : {};
}
