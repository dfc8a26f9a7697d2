import { useEffect, useRef, useState } from 'preact/hooks';
import { resetVault, setupMasterPassword, unlock } from '../api/api.js';
import { reportError, setError, setView } from '../store.js';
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
  const passwordField = useRef(null);

  // The screen exists to take a password: the cursor starts in its field.
  useEffect(() => {
    passwordField.current?.focus();
  }, []);

  async function submit() {
    if (!password) return;
    if (setup && password !== confirmation) {
      setError('两次密码不一致');
      return;
    }
    setBusy(true);
    try {
      // Sent exactly as typed: whatever rule a password must meet is the backend's.
      await (setup ? setupMasterPassword(password) : unlock(password));
      setView('main');
    } catch (e) {
      reportError(e);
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
        <div class="lock-field">
          <input
            ref={passwordField}
            class="lock-input lock-password"
            type={fieldType}
            placeholder="主密码"
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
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
        {setup && (
          <input
            class="lock-input lock-confirm"
            type={fieldType}
            placeholder="确认密码"
            value={confirmation}
            onInput={(e) => setConfirmation(e.currentTarget.value)}
            onKeyDown={onEnter}
          />
        )}
        <button class="lock-button" type="button" disabled={busy} onClick={submit}>
          {busy ? '处理中...' : setup ? '创建密码' : '解锁'}
        </button>
        {setup && (
          <p class="lock-note">
            自选股和提醒用主密码加密保存；设置、条目数量和大致大小不加密。主密码无法找回。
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
