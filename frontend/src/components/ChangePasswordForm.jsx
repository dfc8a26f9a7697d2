import { useState } from 'preact/hooks';
import { changeMasterPassword } from '../api/api.js';
import { reportError, setError } from '../store.js';

// "修改主密码": the old password, then the new one twice, with the set-up form's rules
// (nothing empty is sent, the two new ones must match). The backend checks the old one.
export function ChangePasswordForm() {
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [changed, setChanged] = useState(false);

  async function submit() {
    if (!oldPassword || !newPassword) return;
    if (newPassword !== confirmation) {
      setError('两次密码不一致');
      return;
    }
    setBusy(true);
    try {
      await changeMasterPassword(oldPassword, newPassword);
      setOldPassword('');
      setNewPassword('');
      setConfirmation('');
      setChanged(true);
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(false);
    }
  }

  const onEnter = (e) => {
    if (e.key === 'Enter') submit();
  };
  const field = (name, placeholder, value, set, onKeyDown) => (
    <input
      class="field"
      type="password"
      name={name}
      autocomplete={name === 'old_password' ? 'current-password' : 'new-password'}
      aria-label={placeholder}
      placeholder={placeholder}
      value={value}
      onInput={(e) => {
        set(e.currentTarget.value);
        setChanged(false);
      }}
      onKeyDown={onKeyDown}
    />
  );

  return (
    <div class="setting change-password">
      <span class="setting-label">修改主密码</span>
      {field('old_password', '当前主密码', oldPassword, setOldPassword)}
      {field('new_password', '新主密码', newPassword, setNewPassword)}
      {field('confirm_password', '确认新主密码', confirmation, setConfirmation, onEnter)}
      <button type="button" class="button-primary" disabled={busy} onClick={submit}>
        {busy ? '处理中...' : changed ? '已修改 ✓' : '修改主密码'}
      </button>
    </div>
  );
}
