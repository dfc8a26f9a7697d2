import { useEffect, useRef, useState } from 'preact/hooks';
import { resetVault, setupMasterPassword, unlock } from '../api/api.js';
import { weakPassword } from '../lib/password.js';
import { reportError, setView, useStore } from '../store.js';
import { EyeIcon, EyeOffIcon, TrendingUpIcon } from './Icons.jsx';
import { CONFIRM_WORD, WipeDialog } from './WipeDialog.jsx';

// Set-up (mode "setup") and unlock (mode "unlock") share one form.
export function LockScreen({ mode }) {
  const setup = mode === 'setup';
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [forgotten, setForgotten] = useState(false);
  // The message under each field, and how many refusals it has said, so that the same
  // words said again are announced and seen again.
  const [passwordNote, setPasswordNote] = useState('');
  const [confirmNote, setConfirmNote] = useState('');
  const [refusals, setRefusals] = useState(0);
  const lockReason = useStore((s) => s.lockReason);
  const passwordField = useRef(null);
  const confirmField = useRef(null);

  // The screen exists to take a password: the cursor starts in its field.
  useEffect(() => {
    passwordField.current?.focus();
  }, []);

  // A refusal is said under its field, every time, the field's text selected for retyping.
  function refuse(field, text) {
    if (field === confirmField) {
      setPasswordNote('');
      setConfirmNote(text);
    } else {
      setPasswordNote(text);
      setConfirmNote('');
    }
    setRefusals((n) => n + 1);
    field.current?.focus();
    field.current?.select();
  }

  async function submit() {
    if (!password) {
      refuse(passwordField, '请输入主密码');
      return;
    }
    if (setup && !confirmation) {
      refuse(confirmField, '请再次输入密码');
      return;
    }
    if (setup && password !== confirmation) {
      refuse(confirmField, '两次密码不一致');
      return;
    }
    setBusy(true);
    try {
      // Sent exactly as typed: whatever rule a password must meet is the backend's.
      await (setup ? setupMasterPassword(password) : unlock(password));
      setView('main');
    } catch (e) {
      if (!setup && String(e) === '主密码错误') refuse(passwordField, '主密码错误');
      else reportError(e);
    } finally {
      setBusy(false);
    }
  }

  // The one way out without the password: erase everything and set up anew.
  function resetEverything() {
    return resetVault(CONFIRM_WORD).then(() => setView('setup'), reportError);
  }

  const onEnter = (e) => {
    if (e.key === 'Enter') submit();
  };
  const fieldType = shown ? 'text' : 'password';

  return (
    <div class="lock-screen">
      <div class="lock-column">
        <div class="lock-logo">
          <TrendingUpIcon size={32} color="#fff" />
        </div>
        <h1 class="lock-title">Moravik</h1>
        <p class="lock-subtitle">{setup ? '设置主密码以保护数据' : '输入主密码解锁'}</p>
        {!setup && lockReason && (
          <p class="lock-reason" role="status">
            {lockReason}
          </p>
        )}
        <div class="lock-field">
          <input
            ref={passwordField}
            class="lock-input lock-password"
            type={fieldType}
            placeholder="主密码"
            value={password}
            aria-invalid={passwordNote ? 'true' : undefined}
            aria-describedby={passwordNote ? 'lock-password-note' : undefined}
            onInput={(e) => {
              setPasswordNote('');
              setPassword(e.currentTarget.value);
            }}
            onKeyDown={setup ? undefined : onEnter}
          />
          <button
            type="button"
            class="lock-toggle"
            aria-label={shown ? '隐藏密码' : '显示密码'}
            aria-pressed={shown}
            onClick={() => setShown(!shown)}
          >
            {shown ? <EyeOffIcon size={18} /> : <EyeIcon size={18} />}
          </button>
        </div>
        {passwordNote && (
          <p key={refusals} class="lock-field-note" id="lock-password-note" role="alert">
            {passwordNote}
          </p>
        )}
        {setup && !passwordNote && weakPassword(password) && (
          <p class="lock-field-warning" role="status">
            密码较弱：少于 8 个字符或只由一个字符重复组成，仍可使用
          </p>
        )}
        {setup && (
          <input
            ref={confirmField}
            class="lock-input lock-confirm"
            type={fieldType}
            placeholder="确认密码"
            value={confirmation}
            aria-invalid={confirmNote ? 'true' : undefined}
            aria-describedby={confirmNote ? 'lock-confirm-note' : undefined}
            onInput={(e) => {
              setConfirmNote('');
              setConfirmation(e.currentTarget.value);
            }}
            onKeyDown={onEnter}
          />
        )}
        {confirmNote && (
          <p key={refusals} class="lock-field-note" id="lock-confirm-note" role="alert">
            {confirmNote}
          </p>
        )}
        <button class="lock-button" type="button" disabled={busy} onClick={submit}>
          {busy ? '处理中...' : setup ? '创建密码' : '解锁'}
        </button>
        {setup && (
          <p class="lock-note">
            自选股和提醒用主密码加密保存；设置、条目数量和大致大小不加密。主密码无法找回：忘记主密码，加密的数据将无法恢复，只能全部清除后重新开始。
          </p>
        )}
        {!setup && (
          <button type="button" class="link-button lock-forgot" onClick={() => setForgotten(true)}>
            忘记密码？
          </button>
        )}
      </div>
      {forgotten && (
        <WipeDialog
          title="忘记密码"
          intro="自选股和提醒用主密码加密保存，没有主密码就无法解密，密码也无法找回（只有设置未加密）。唯一的办法是清除所有数据，然后设置新的主密码重新开始。"
          onConfirm={resetEverything}
          onCancel={() => setForgotten(false)}
        />
      )}
    </div>
  );
}
