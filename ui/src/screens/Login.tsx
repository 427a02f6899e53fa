import { CircleArrowUp, Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { api, markPrompted, noOverlayOpen, wasPrompted } from "../api";
import { Button, LogoMark } from "../components/basics";
import { useApp } from "../context";
import { demo } from "../demo";
import { normalizeError } from "../errors";
import { hostOf } from "../format";
import type { UpdateInfo } from "../types";
import { UpdateDialog } from "./UpdateDialog";

type Field = "username" | "password" | "code";

/** Preview only: a sample account that the demo module always refuses. */
export const DEMO_REFUSED_LOGIN = { username: "demo@vorn.example", password: "wrong-password" };

export function LoginScreen() {
  const { state, setState, toast } = useApp();
  const [step, setStep] = useState<"password" | "2fa">(demo.state === "need2fa" ? "2fa" : "password");
  const [username, setUsername] = useState(state.lastUsername ?? "");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mark, setMark] = useState<Field | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  const refs = {
    username: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
    code: useRef<HTMLInputElement>(null),
  };
  const busyRef = useRef(false);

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

  // Preview only: show the refused-login scenario once.
  const demoSubmitted = useRef(false);
  useEffect(() => {
    if (demo.open !== "login-error" || demoSubmitted.current) return;
    demoSubmitted.current = true;
    setUsername(DEMO_REFUSED_LOGIN.username);
    setPassword(DEMO_REFUSED_LOGIN.password);
    void submitPassword(DEMO_REFUSED_LOGIN.username, DEMO_REFUSED_LOGIN.password);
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

  const open = (kind: "register" | "reset") =>
    api.openPage(kind).catch((reason) => toast(normalizeError(reason).message, "error"));

  const type = (field: Field, setter: (v: string) => void) => (value: string) => {
    setter(value);
    if (mark === field) setMark(null);
  };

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
              <div className="field" data-invalid={mark === "username"}>
                <input
                  ref={refs.username}
                  name="username"
                  autoComplete="username"
                  placeholder="用户名或邮箱"
                  aria-label="用户名或邮箱"
                  value={username}
                  onChange={(e) => type("username", setUsername)(e.target.value)}
                  {...inputProps}
                />
              </div>
              <div className="field" data-invalid={mark === "password"}>
                <input
                  ref={refs.password}
                  name="password"
                  type={shown ? "text" : "password"}
                  autoComplete="current-password"
                  placeholder="密码"
                  aria-label="密码"
                  value={password}
                  onChange={(e) => type("password", setPassword)(e.target.value)}
                  {...inputProps}
                />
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
              </div>
            </>
          ) : (
            <div className="field" data-invalid={mark === "code"}>
              <input
                ref={refs.code}
                name="code"
                autoComplete="one-time-code"
                placeholder="验证码或备用码"
                aria-label="验证码或备用码"
                value={code}
                onChange={(e) => type("code", setCode)(e.target.value)}
                {...inputProps}
              />
            </div>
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
