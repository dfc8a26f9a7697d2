// Finding stocks in the watchlist: by code, by name, or by the pinyin of the name,
// typed in full ("guizhou") or as initials ("gzmt"). Reading the pinyin is left to
// pinyin-match, whose table knows every reading of a polyphonic character (行 is both
// "hang" and "xing"), which a one-reading transliteration does not.
import PinyinMatch from 'pinyin-match';

// A query as compared: trimmed and in lower case; "" matches everything.
export function searchKey(query) {
  return String(query ?? '').trim().toLowerCase();
}

const PINYIN = /^[a-z\s']+$/;
const LETTER = /^[a-z]$/;

// Whether the package reads one of the name's characters as starting with `letter`,
// remembered per character: a single letter is the first thing typed and would
// otherwise read every name of a long list in full.
const initialCache = new Map();
function startsWithLetter(char, letter) {
  const id = char + letter;
  let found = initialCache.get(id);
  if (found === undefined) {
    found = PinyinMatch.match(char, letter) !== false;
    initialCache.set(id, found);
  }
  return found;
}

function nameMatches(name, key) {
  if (!name) return false;
  if (name.toLowerCase().includes(key)) return true;
  // Pinyin only for Latin letters: digits and Han characters were settled above. The
  // syllable mark of "xi'an" separates nothing the package does not split by itself.
  if (!PINYIN.test(key)) return false;
  // For one letter the package finds a name exactly when it finds one of its characters.
  if (LETTER.test(key)) return [...name].some((c) => startsWithLetter(c, key));
  return PinyinMatch.match(name, key.replace(/'/g, '')) !== false;
}

// Whether a stock answers a search key (from `searchKey`): a code containing it, a name
// containing it, or a name whose pinyin it spells. `shownName` is the name the row shows
// when it differs from the stored one (the quote service's name).
export function stockMatches(stock, key, shownName) {
  if (!key) return true;
  if (String(stock.code ?? '').toLowerCase().includes(key)) return true;
  return nameMatches(stock.name, key) || (shownName !== stock.name && nameMatches(shownName, key));
}

// A search over one list, for a field typed into letter by letter. Each key's answer is
// kept; a key that extends an earlier one is only tried on that one's answer, since
// every test above that accepts a key accepts each of its prefixes as well. `nameOf`
// gives the shown name of a stock, if it has another. Answers keep the list's order.
export function makeSearch(stocks, nameOf = () => undefined) {
  const answers = new Map();
  return (query) => {
    const key = searchKey(query);
    if (!key) return stocks;
    let answer = answers.get(key);
    if (answer) return answer;
    let base = stocks;
    for (let n = key.length - 1; n > 0; n--) {
      const earlier = answers.get(key.slice(0, n));
      if (earlier) {
        base = earlier;
        break;
      }
    }
    answer = base.filter((s) => stockMatches(s, key, nameOf(s)));
    answers.set(key, answer);
    return answer;
  };
}

// The stocks of one group, or all when `group` is empty.
export function inGroup(stocks, group) {
  return group ? stocks.filter((s) => s.group_name === group) : stocks;
}
