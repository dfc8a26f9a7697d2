import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { DEFAULT_GROUP } from '../lib/entry.js';
import { isSaveKey } from '../lib/keys.js';
import { DialogFrame } from './DialogFrame.jsx';

// Asks how a group goes: its entries move to 自选, or go with it, which the user confirms
// by typing the group's name. 自选 itself can only go with its entries; an empty group
// needs no choice. `count` is the number of its entries; `onDelete(deleteEntries)`
// resolves once done (the page reports a failure itself).
export function DeleteGroupDialog({ group, count, onDelete, onClose }) {
  const canMove = group !== DEFAULT_GROUP;
  const [deleteEntries, setDeleteEntries] = useState(!canMove);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const panel = useRef(null);
  useLayoutEffect(() => {
    const opener = document.activeElement;
    panel.current?.querySelector('input:checked, input')?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  const asksName = count > 0 && deleteEntries;
  const ready = !busy && (!asksName || typed === group);

  async function confirm() {
    if (!ready) return;
    setBusy(true);
    // Without entries the two ways are the same; 自选 is only taken by the second.
    await onDelete(count > 0 ? deleteEntries : !canMove);
    setBusy(false);
  }

  return (
    <DialogFrame
      panelRef={panel}
      titleId="delete-group-title"
      title="删除分组"
      className="delete-group-dialog"
      role="alertdialog"
      onClose={onClose}
      onKeyDown={(e) => {
        if (!isSaveKey(e)) return;
        e.preventDefault();
        confirm();
      }}
    >
      <p class="delete-group-text">
        {count > 0 ? `分组“${group}”中有 ${count} 只股票。` : `分组“${group}”中没有股票。`}
      </p>
      {count > 0 && (
        <fieldset class="delete-group-choice">
          <legend class="field-label">其中的股票</legend>
          {canMove && (
            <label>
              <input
                type="radio"
                name="delete_entries"
                checked={!deleteEntries}
                onChange={() => setDeleteEntries(false)}
              />
              {`移到“${DEFAULT_GROUP}”`}
            </label>
          )}
          <label>
            <input type="radio" name="delete_entries" checked={deleteEntries} onChange={() => setDeleteEntries(true)} />
            一并删除（无法撤销）
          </label>
        </fieldset>
      )}
      {asksName && (
        <label class="delete-group-confirm">
          <span class="field-label">{`请输入分组名“${group}”以确认`}</span>
          <input
            class="field"
            name="confirm_group"
            autocomplete="off"
            value={typed}
            onInput={(e) => setTyped(e.currentTarget.value)}
          />
        </label>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button-cancel" onClick={onClose}>
          取消
        </button>
        <button type="button" class="button-delete-group" disabled={!ready} onClick={confirm}>
          删除分组
        </button>
      </div>
    </DialogFrame>
  );
}
