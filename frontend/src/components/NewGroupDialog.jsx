import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { isSaveKey } from '../lib/keys.js';
import { DialogButtons, DialogFrame } from './DialogFrame.jsx';
import { EMPTY_GROUP_NAME } from './RenameGroupDialog.jsx';

// Asks for the name of a new, empty group. `onSave(name)` resolves with nothing once the
// group is made, or with the refusal's text, which shows under the field.
export function NewGroupDialog({ onSave, onClose }) {
  const [name, setName] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const field = useRef(null);
  useLayoutEffect(() => {
    const opener = document.activeElement;
    field.current?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  async function save() {
    if (busy) return;
    const to = name.trim();
    if (!to) {
      setNote(EMPTY_GROUP_NAME);
      field.current?.focus();
      return;
    }
    setBusy(true);
    const refused = await onSave(to);
    setBusy(false);
    if (refused) {
      setNote(refused);
      field.current?.focus();
    }
  }

  return (
    <DialogFrame
      titleId="new-group-title"
      title="新建分组"
      onClose={onClose}
      onKeyDown={(e) => {
        if (!isSaveKey(e)) return;
        e.preventDefault();
        save();
      }}
    >
      <div class="dialog-fields">
        <div class="dialog-field">
          <label class="field-label" for="new-group-name">
            分组名
          </label>
          <input
            ref={field}
            id="new-group-name"
            class="field"
            name="group_name"
            autocomplete="off"
            value={name}
            aria-invalid={note ? 'true' : undefined}
            aria-describedby={note ? 'new-group-note' : undefined}
            onInput={(e) => {
              setNote('');
              setName(e.currentTarget.value);
            }}
          />
          {note && (
            <span class="field-note" id="new-group-note" role="alert">
              {note}
            </span>
          )}
        </div>
      </div>
      <DialogButtons onCancel={onClose} onSave={save} />
    </DialogFrame>
  );
}
