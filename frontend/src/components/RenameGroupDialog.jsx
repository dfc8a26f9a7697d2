import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { isSaveKey } from '../lib/keys.js';
import { DialogButtons, DialogFrame } from './DialogFrame.jsx';

export const EMPTY_GROUP_NAME = '分组名不能为空';

// Asks for a group's new name. `groups` are the names in use: renaming onto one of them
// merges the two groups, which the dialog says before it is done.
export function RenameGroupDialog({ group, groups, onSave, onClose }) {
  const [name, setName] = useState(group);
  const [note, setNote] = useState('');
  const field = useRef(null);
  // The field starts with the old name selected; on close the focus goes back.
  useLayoutEffect(() => {
    const opener = document.activeElement;
    field.current?.select();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  const to = name.trim();
  const merges = to !== group && groups.includes(to);

  function save() {
    if (!to) {
      setNote(EMPTY_GROUP_NAME);
      field.current?.focus();
      return;
    }
    onSave(to);
  }

  return (
    <DialogFrame
      titleId="rename-group-title"
      title="重命名分组"
      onClose={onClose}
      onKeyDown={(e) => {
        if (!isSaveKey(e)) return;
        e.preventDefault();
        save();
      }}
    >
      <div class="dialog-fields">
        <div class="dialog-field">
          <label class="field-label" for="rename-group-to">
            新分组名
          </label>
          <input
            ref={field}
            id="rename-group-to"
            class="field"
            name="group_to"
            autocomplete="off"
            value={name}
            aria-describedby={note || merges ? 'rename-group-note' : undefined}
            onInput={(e) => {
              setNote('');
              setName(e.currentTarget.value);
            }}
          />
          {note ? (
            <span class="field-note" id="rename-group-note" role="alert">
              {note}
            </span>
          ) : (
            merges && (
              <span class="field-hint" id="rename-group-note">
                已有分组“{to}”，两组将合并
              </span>
            )
          )}
        </div>
      </div>
      <DialogButtons onCancel={onClose} onSave={save} />
    </DialogFrame>
  );
}
