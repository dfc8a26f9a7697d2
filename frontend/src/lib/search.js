// Finding stocks in the watchlist: by code, by name, or by the pinyin of the name,
// typed in full ("guizhou") or as initials ("gzmt"). Reading the pinyin is left to
// pinyin-match, whose table knows every reading of a polyphonic character (行 is both
// "hang" and "xing"), which a one-reading transliteration does not.
import PinyinMatch from 'pinyin-match';
import { displayCode } from './codes.js';

// A query as compared: trimmed and in lower case; "" matches everything.
export function searchKey(query) {
  return String(query ?? '').trim().toLowerCase();
}

const PINYIN = /^[a-z\s']+$/;

// Whether `piece` is the start of one of the character's readings (or, for a Latin
// character, the character itself), as the package judges it; remembered per piece and
// character, since a long list repeats few characters.
const byPiece = new Map();
function readsAs(piece) {
  let chars = byPiece.get(piece);
  if (!chars) {
    chars = new Map();
    byPiece.set(piece, chars);
  }
  return (char) => {
    let found = chars.get(char);
    if (found === undefined) {
      found = PinyinMatch.match(char, piece) !== false;
      chars.set(char, found);
    }
    return found;
  };
}

// The characters of a stock's name as the package walks them (spaces are skipped there
// too), kept by stock object for its stored and its shown name: they are gone with the
// list once the page forgets it, as it does on leaving the unlocked view.
const splitByStock = new WeakMap();
function charsOf(stock, name) {
  let split = splitByStock.get(stock);
  if (!split) {
    split = {};
    splitByStock.set(stock, split);
  }
  const slot = name === stock.name ? 'stored' : 'shown';
  if (split[slot]?.name !== name) split[slot] = { name, chars: [...name].filter((c) => c !== ' ') };
  return split[slot].chars;
}

// Whether some run of the characters spells `key` with one piece of it per character,
// each piece the start of one of that character's readings. Every match the package
// finds (full syllables, initials, the last syllable half typed) is such a run, so a
// name without one is passed over without asking the package, which costs far more.
// `reads[k][end]` tests the piece key.slice(k, end).
function mightSpell(chars, reads, k, p) {
  if (k === reads.length) return true;
  if (p === chars.length) return false;
  for (let end = reads.length; end > k; end--) {
    if (reads[k][end](chars[p]) && mightSpell(chars, reads, end, p + 1)) return true;
  }
  return false;
}

// A compiled pinyin key: its letters without spaces and syllable marks, and the tests
// of all its pieces.
function pinyinKey(key) {
  const letters = key.replace(/[\s']/g, '');
  const reads = [];
  for (let k = 0; k < letters.length; k++) {
    reads.push([]);
    for (let end = k + 1; end <= letters.length; end++) reads[k][end] = readsAs(letters.slice(k, end));
  }
  return { letters, reads };
}

function nameMatches(stock, name, key, pinyin) {
  if (!name) return false;
  if (name.toLowerCase().includes(key)) return true;
  // Pinyin only for Latin letters: digits and Han characters were settled above.
  if (!pinyin || !pinyin.letters) return false;
  const chars = charsOf(stock, name);
  // One character whose reading starts with the whole key: the package's own verdict
  // too, and the common case while a syllable is being typed.
  if (chars.some(pinyin.reads[0][pinyin.letters.length])) return true;
  if (pinyin.letters.length === 1) return false;
  let candidate = false;
  for (let p = 0; p < chars.length && !candidate; p++) candidate = mightSpell(chars, pinyin.reads, 0, p);
  return candidate && PinyinMatch.match(name, pinyin.letters) !== false;
}

// Whether a stock answers a search key (from `searchKey`): a code containing it, a name
// containing it, or a name whose pinyin it spells. `shownName` is the name the row shows
// when it differs from the stored one (the quote service's name).
export function stockMatches(stock, key, shownName, pinyin = PINYIN.test(key) ? pinyinKey(key) : null) {
  if (!key) return true;
  if (String(stock.code ?? '').toLowerCase().includes(key)) return true;
  // A US ticker as people write it ("brk.b"; stored "gb_brk$b").
  if (String(stock.code ?? '').startsWith('gb_') && displayCode(stock.code).toLowerCase().includes(key)) return true;
  return (
    nameMatches(stock, stock.name, key, pinyin) ||
    (shownName !== stock.name && nameMatches(stock, shownName, key, pinyin))
  );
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
    const pinyin = PINYIN.test(key) ? pinyinKey(key) : null;
    answer = base.filter((s) => stockMatches(s, key, nameOf(s), pinyin));
    answers.set(key, answer);
    return answer;
  };
}

// The stocks of one group, or all when `group` is empty.
export function inGroup(stocks, group) {
  return group ? stocks.filter((s) => s.group_name === group) : stocks;
}
