import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { suggestStocks } from '../api/api.js';
import { CODE_FORMAT_ERROR, MARKET_NAMES, marketChoices } from '../lib/codes.js';
import { checkEntry, codeToStore, DEFAULT_GROUP } from '../lib/entry.js';
import { parseCost, parseQuantity } from '../lib/format.js';
import { isSaveKey } from '../lib/keys.js';
import { lookupName, UNKNOWN_STOCK } from '../lib/names.js';
import { moveHighlight, SUGGEST_DELAY_MS, suggestQuery } from '../lib/suggest.js';
import { setError } from '../store.js';
import { NumberField } from './NumberField.jsx';
import { DialogButtons, DialogFrame } from './DialogFrame.jsx';

// The add/edit form. The page owns the form object (`onChange` takes an updater); this
// shows and edits it, settles the code, fills the name in and checks the entry against
// `stocks` before `onSave` gets it, with the quote of the entry's code when this dialog
// asked for it (so the stock saved needs no request of its own). `knownName(code)` is a
// name the page already has for a code; `onQuote` takes a quote the name was asked with.
// `groups` are the groups offered (the page's, then the preset ones: see groupChoices).
export function StockDialog({
  editing,
  form,
  stocks = [],
  groups = [],
  knownName = () => undefined,
  onChange,
  onSave,
  onClose,
  onQuote = () => {},
}) {
  // The one message under the code field: a refused code, a duplicate, an unknown stock.
  const [codeNote, setCodeNote] = useState('');
  // The markets an ambiguous code could mean ({ market, code }), offered under the field.
  const [markets, setMarkets] = useState([]);
  const latest = useRef(form);
  latest.current = form;
  const codeField = useRef(null);
  const asked = useRef('');
  // The quote the last question brought, fresh as this dialog is.
  const answered = useRef(null);
  const open = useRef(true);
  // Stocks matching what is typed in the code field (adding only), and the one ↑/↓ picked.
  const [suggestions, setSuggestions] = useState([]);
  const [highlight, setHighlight] = useState(-1);
  // The code text last typed by the user, as opposed to filled in by a choice or settled.
  const [typed, setTyped] = useState(editing ? '' : (form.code ?? ''));

  // Asked once typing pauses; an answer to an older text is dropped, and a failure (offline)
  // only leaves the list empty: a typed code still works as before.
  useEffect(() => {
    const query = suggestQuery(typed);
    if (editing || !query) {
      setSuggestions([]);
      return undefined;
    }
    let current = true;
    const timer = setTimeout(() => {
      suggestStocks(query).then(
        (found) => {
          if (!current) return;
          setSuggestions(found.slice(0, 10));
          setHighlight(-1);
        },
        () => current && setSuggestions([]),
      );
    }, SUGGEST_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [typed, editing]);

  function choose(suggestion) {
    asked.current = suggestion.code;
    setSuggestions([]);
    setTyped('');
    setCodeNote('');
    onChange((f) => ({ ...f, code: suggestion.code, name: suggestion.name }));
  }

  // ↑/↓ move through the suggestions, Enter takes the highlighted one (or the first, when
  // what is typed is no code of its own), Esc closes the list before the dialog. True when
  // the key was the list's.
  function suggestionKey(e) {
    if (suggestions.length === 0 || e.isComposing) return false;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => moveHighlight(h, suggestions.length, e.key === 'ArrowDown' ? 1 : -1));
      return true;
    }
    if (e.key === 'Enter') {
      const pick = highlight >= 0 ? highlight : codeToStore(latest.current.code ?? '', editing) ? -1 : 0;
      if (pick < 0) return false;
      e.preventDefault();
      choose(suggestions[pick]);
      return true;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setSuggestions([]);
      return true;
    }
    return false;
  }

  // Keyboard users start in the code field, focused before the first paint so that keys
  // typed right after the one that opened it land there, after that first character, and
  // get back to where they were on close.
  useLayoutEffect(() => {
    const opener = document.activeElement;
    const field = codeField.current;
    field?.focus();
    field?.setSelectionRange(field.value.length, field.value.length);
    return () => {
      open.current = false;
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);
  const set = (key) => (value) => onChange((f) => ({ ...f, [key]: value }));
  const text = (key) => (e) => set(key)(e.currentTarget.value);

  // The name the dialog filled in itself, which a change of market may replace.
  const filledName = useRef('');
  const takeName = (code, name) =>
    onChange((f) => {
      if (f.code !== code || f.name) return f;
      filledName.current = name;
      return { ...f, name };
    });

  async function fillName(code) {
    if (asked.current === code) return;
    asked.current = code;
    const known = knownName(code);
    if (known) {
      takeName(code, known);
      return;
    }
    const found = await lookupName(code);
    if (found.quote) {
      answered.current = found.quote;
      onQuote(found.quote);
    }
    // The user may have typed on meanwhile: only an untouched field takes the answer.
    if (!open.current || latest.current.code !== code) return;
    if (found.unknown) setCodeNote(UNKNOWN_STOCK);
    else if (found.name) takeName(code, found.name);
  }

  // On leaving the code field: show the code as it will be stored, and ask for the name.
  function settleCode() {
    const typed = latest.current.code ?? '';
    if (!typed.trim()) return;
    // Six digits are an exchange code or an open-end fund: the user picks the market.
    const choices = editing ? [] : marketChoices(typed);
    if (choices.length > 0) setMarkets(choices);
    const code = codeToStore(typed, editing);
    if (!code) {
      if (choices.length === 0) setCodeNote(CODE_FORMAT_ERROR);
      return;
    }
    if (code !== typed) onChange((f) => (f.code === typed ? { ...f, code } : f));
    if (!latest.current.name) fillName(code);
  }

  function chooseMarket(code) {
    setCodeNote('');
    const ownName = latest.current.name && latest.current.name !== filledName.current;
    onChange((f) => ({ ...f, code, name: ownName ? f.name : '' }));
    latest.current = { ...latest.current, code, name: ownName ? latest.current.name : '' };
    if (!ownName) fillName(code);
  }

  function save() {
    const checked = checkEntry(latest.current, stocks, editing);
    if (checked.entry) {
      const quote = answered.current;
      onSave(checked.entry, quote?.code === checked.entry.code ? quote : undefined);
    } else if (checked.field === 'code') {
      setCodeNote(checked.error);
      codeField.current?.focus();
    } else {
      setError(checked.error);
    }
  }

  // Enter in a field saves.
  function onKeyDown(e) {
    if (e.target === codeField.current && suggestionKey(e)) return;
    if (!isSaveKey(e)) return;
    e.preventDefault();
    // Enter on a code whose name is still missing asks for the name instead of saving.
    const { code, name } = latest.current;
    if (e.target === codeField.current && !name && codeToStore(code ?? '', editing)) settleCode();
    else save();
  }

  return (
    <DialogFrame
      titleId="dialog-title"
      title={editing ? '编辑' : '添加自选股'}
      onClose={onClose}
      onKeyDown={onKeyDown}
    >
      <div class="dialog-fields">
        <div class="dialog-field suggest-anchor">
          <label class="field-label" for="stock-code">
            代码
          </label>
          <input
            ref={codeField}
            id="stock-code"
            class="field"
            name="code"
            placeholder={editing ? '股票代码 * (如 sh600519)' : '代码、名称或拼音 (如 sh600519、gzmt)'}
            autocomplete="off"
            role={editing ? undefined : 'combobox'}
            aria-autocomplete={editing ? undefined : 'list'}
            aria-expanded={editing ? undefined : suggestions.length > 0 ? 'true' : 'false'}
            aria-controls={suggestions.length > 0 ? 'stock-suggestions' : undefined}
            aria-activedescendant={highlight >= 0 && suggestions.length > 0 ? `stock-suggestion-${highlight}` : undefined}
            value={form.code ?? ''}
            aria-invalid={codeNote && codeNote !== UNKNOWN_STOCK ? 'true' : undefined}
            aria-describedby={codeNote ? 'stock-code-note' : undefined}
            onInput={(e) => {
              setCodeNote('');
              if (!editing) setTyped(e.currentTarget.value);
              setMarkets([]);
              text('code')(e);
            }}
            onBlur={() => {
              setSuggestions([]);
              settleCode();
            }}
          />
          {suggestions.length > 0 && (
            <ul class="suggest-list" id="stock-suggestions" role="listbox" aria-label="匹配的股票">
              {suggestions.map((s, i) => (
                <li
                  key={s.code}
                  id={`stock-suggestion-${i}`}
                  role="option"
                  aria-selected={i === highlight ? 'true' : 'false'}
                  class={i === highlight ? 'suggest-item suggest-active' : 'suggest-item'}
                  // Keeps the focus in the field, which would otherwise settle the typed text.
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(s)}
                >
                  <span class="suggest-code">{s.code}</span>
                  <span class="suggest-name">{s.name}</span>
                  <span class="suggest-market">{s.market}</span>
                </li>
              ))}
            </ul>
          )}
          {markets.length > 0 && (
            <div class="market-choice" role="group" aria-label="市场">
              {markets.map((c) => (
                <button
                  type="button"
                  key={c.code}
                  class={form.code === c.code ? 'market-option selected' : 'market-option'}
                  aria-pressed={form.code === c.code ? 'true' : 'false'}
                  onClick={() => chooseMarket(c.code)}
                >
                  {MARKET_NAMES[c.market]}
                </button>
              ))}
            </div>
          )}
          {codeNote && (
            <span class="field-note" id="stock-code-note" role="alert">
              {codeNote}
            </span>
          )}
        </div>
        <div class="dialog-field">
          <label class="field-label" for="stock-name">
            名称
          </label>
          <input
            id="stock-name"
            class="field"
            name="name"
            placeholder="股票名称 *"
            autocomplete="off"
            value={form.name ?? ''}
            onInput={text('name')}
          />
        </div>
        <div class="dialog-field">
          <label class="field-label" for="stock-group">
            分组
          </label>
          <input
            id="stock-group"
            class="field"
            name="group_name"
            list="stock-group-choices"
            placeholder={DEFAULT_GROUP}
            autocomplete="off"
            value={form.group_name ?? ''}
            onInput={text('group_name')}
          />
          <datalist id="stock-group-choices">
            {groups.map((g) => (
              <option key={g} value={g} />
            ))}
          </datalist>
        </div>
        <div class="dialog-numbers">
          <div class="dialog-field">
            <label class="field-label" for="stock-cost">
              成本价
            </label>
            <NumberField
              id="stock-cost"
              class="field"
              name="cost_price"
              step="0.01"
              placeholder="成本价"
              value={form.cost_price ?? 0}
              onText={(t) => set('cost_price')(parseCost(t))}
            />
          </div>
          <div class="dialog-field">
            <label class="field-label" for="stock-quantity">
              持仓数量
            </label>
            <NumberField
              id="stock-quantity"
              class="field"
              name="quantity"
              placeholder="持仓数量"
              value={form.quantity ?? 0}
              onText={(t) => set('quantity')(parseQuantity(t))}
            />
          </div>
        </div>
        <div class="dialog-field">
          <label class="field-label" for="stock-notes">
            备注
          </label>
          <textarea
            id="stock-notes"
            class="field dialog-notes"
            name="notes"
            rows={2}
            placeholder="备注"
            value={form.notes ?? ''}
            onInput={text('notes')}
          />
        </div>
      </div>
      <DialogButtons onCancel={onClose} onSave={save} />
    </DialogFrame>
  );
}
