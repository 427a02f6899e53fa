import { CircleArrowUp, Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type InputHTMLAttributes, type ReactNode, type RefObject } from "react";
import { api, markPrompted, noOverlayOpen, wasPrompted } from "../../api/client";
import { Button, LogoMark } from "../../components/basics";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import { hostOf } from "../../components/format";
import type { UpdateInfo } from "../../api/types";
import { UpdateDialog } from "../install/UpdateDialog";
import { startView } from "../../app/startView";

type Field = "username" | "password" | "code";

export function LoginScreen() {
  const { state, toast } = useApp();
  const {
    step, username, setUsername, password, setPassword, code, setCode, shown, setShown, busy, error, mark, refs, onSubmit, back, type,
  } = useLoginFlow();
  const { update, updateOpen, setUpdateOpen } = useLoginUpdate();

  const open = (kind: "register" | "reset") =>
    api.openPage(kind).catch((reason) => toast(normalizeError(reason).message, "error"));

  const site = state.site;
  const registerAllowed = site?.registerEnabled !== false;
  const host = hostOf(site?.origin ?? "");
  const inputProps = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false, disabled: busy } as const;

  return (
    <div className="auth">
      <div className="auth-drag" data-drag-region="" />
      {update && (
        <div className="auth-bar">
          <button type="button" className="chip" title={`Vorn ${update.version}`} onClick={() => setUpdateOpen(true)}>
            <CircleArrowUp size={14} aria-hidden="true" />
            有新版本
          </button>
        </div>
      )}
      <div className="auth-col">
        <div className="auth-mark">
          <LogoMark size={36} />
        </div>
        <h1 className="auth-title">{step === "password" ? "登录 Vorn 账号" : "两步验证"}</h1>
        <form className="auth-form" noValidate onSubmit={onSubmit}>
          {step === "password" ? (
            <>
              <LoginField
                field="username"
                mark={mark}
                inputRef={refs.username}
                name="username"
                autoComplete="username"
                placeholder="用户名或邮箱"
                aria-label="用户名或邮箱"
                value={username}
                onChange={(e) => type("username", setUsername)(e.target.value)}
                {...inputProps}
              />
              <LoginField
                field="password"
                mark={mark}
                inputRef={refs.password}
                name="password"
                type={shown ? "text" : "password"}
                autoComplete="current-password"
                placeholder="密码"
                aria-label="密码"
                value={password}
                onChange={(e) => type("password", setPassword)(e.target.value)}
                {...inputProps}
              >
                {password && !busy && (
                  <button
                    type="button"
                    className="field-action"
                    aria-label={shown ? "隐藏密码" : "显示密码"}
                    aria-pressed={shown}
                    onClick={() => setShown((s) => !s)}
                  >
                    {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
                  </button>
                )}
              </LoginField>
            </>
          ) : (
            <LoginField
              field="code"
              mark={mark}
              inputRef={refs.code}
              name="code"
              autoComplete="one-time-code"
              placeholder="验证码或备用码"
              aria-label="验证码或备用码"
              value={code}
              onChange={(e) => type("code", setCode)(e.target.value)}
              {...inputProps}
            />
          )}
          {error && (
            <p className="auth-error" role="alert">
              {error}
            </p>
          )}
          <Button type="submit" variant="solid" size="xl" full busy={busy}>
            继续
          </Button>
        </form>
        <div className="auth-alt">
          {step === "password" ? (
            <>
              {registerAllowed && (
                <>
                  <span>还没有账号？</span>
                  <button type="button" className="link" onClick={() => void open("register")}>注册</button>
                  <span className="auth-sep" aria-hidden="true">·</span>
                </>
              )}
              <button type="button" className="link" onClick={() => void open("reset")}>忘记密码</button>
            </>
          ) : (
            <button type="button" className="link" disabled={busy} onClick={back}>返回</button>
          )}
        </div>
      </div>
      {host && <div className="auth-foot">{host}</div>}
      <UpdateDialog update={update} open={updateOpen} onOpenChange={setUpdateOpen} />
    </div>
  );
}

/**
 * The login's steps: the password step (its fields checked before sending), the second-factor step when
 * the service asks for it, back to the password step when the service forgot the first one; one attempt at
 * a time, the field at fault marked, focused and selected.
 */
function useLoginFlow() {
  const { state, setState } = useApp();
  const [step, setStep] = useState<"password" | "2fa">(startView().twoFactor ? "2fa" : "password");
  const [username, setUsername] = useState(state.lastUsername ?? "");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mark, setMark] = useState<Field | null>(null);
  const refs = {
    username: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
    code: useRef<HTMLInputElement>(null),
  };
  const busyRef = useRef(false);

  useEffect(() => {
    (step === "password" ? refs.username : refs.code).current?.focus();
  }, [step]);

  useEffect(() => {
    if (busy || !mark) return;
    const input = refs[mark].current;
    input?.focus();
    input?.select();
  }, [busy, mark]);

  const finish = async () => setState(await api.getState());

  const submitPassword = async (name: string, secret: string) => {
    if (busyRef.current) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError("请输入用户名或邮箱");
      setMark("username");
      return;
    }
    if (!secret) {
      setError("请输入密码");
      setMark("password");
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setMark(null);
    try {
      const outcome = await api.login(trimmed, secret);
      if (outcome.kind === "need2fa") {
        setCode("");
        setStep("2fa");
      } else {
        await finish();
      }
    } catch (reason) {
      setError(normalizeError(reason).message);
      setMark("password");
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const submitCode = async () => {
    if (busyRef.current) return;
    const trimmed = code.trim();
    if (!trimmed) {
      setError("请输入验证码");
      setMark("code");
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setMark(null);
    try {
      const outcome = await api.login2fa(trimmed);
      if (outcome.kind === "ok") await finish();
    } catch (reason) {
      const e = normalizeError(reason);
      if (e.code === "need_login") {
        setStep("password");
        setPassword("");
        setCode("");
        setMark("password");
      } else {
        setMark("code");
      }
      setError(e.message);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  // A login the start view asks for is tried once, as if typed.
  const attempted = useRef(false);
  useEffect(() => {
    const attempt = startView().loginAttempt;
    if (!attempt || attempted.current) return;
    attempted.current = true;
    setUsername(attempt.username);
    setPassword(attempt.password);
    void submitPassword(attempt.username, attempt.password);
  }, []);

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (step === "password") void submitPassword(username, password);
    else void submitCode();
  };

  const back = () => {
    setStep("password");
    setPassword("");
    setError(null);
    setMark(null);
  };

  const type = (field: Field, setter: (v: string) => void) => (value: string) => {
    setter(value);
    if (mark === field) setMark(null);
  };

  return {
    step, username, setUsername, password, setPassword, code, setCode, shown, setShown, busy, error, mark, refs, onSubmit, back, type,
  };
}

/** An update found before signing in: shown as a chip, offered once in a dialog when nothing else is open. */
function useLoginUpdate() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  useEffect(() => {
    let alive = true;
    api.checkUpdate().then(
      (info) => {
        if (!alive || !info) return;
        setUpdate(info);
        if (!wasPrompted(info.version) && noOverlayOpen()) {
          markPrompted(info.version);
          setUpdateOpen(true);
        }
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  return { update, updateOpen, setUpdateOpen };
}

/** One rounded login field, marked when the last attempt failed on it. */
function LoginField({ field, mark, inputRef, children, ...input }: {
  field: Field;
  mark: Field | null;
  inputRef: RefObject<HTMLInputElement | null>;
  children?: ReactNode;
} & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <div className="field" data-invalid={mark === field}>
      <input ref={inputRef} {...input} />
      {children}
    </div>
  );
}
