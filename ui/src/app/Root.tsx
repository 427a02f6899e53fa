import { useCallback, useEffect, useMemo, useState } from "react";
import { api, onStateChanged } from "../api/client";
import { Button, LogoMark, Spinner } from "../components/basics";
import { ToastView } from "../components/toastView";
import { AppContext, type AppContextValue } from "./context";
import { normalizeError } from "../api/errors";
import { isDesktop } from "../api/ipc";
import { LoginScreen } from "../screens/login/Login";
import { Shell } from "./Shell";
import { ToastController, type ToastItem, type ToastKind } from "./toast";
import type { StateSnapshot } from "../api/types";
import { startView } from "./startView";

/** Inside the window the context menu only appears where text can be edited or selected. */
function suppressContextMenu(event: MouseEvent) {
  const target = event.target;
  if (target instanceof Element && target.closest("input, textarea, .selectable")) return;
  event.preventDefault();
}

/** A snapshot replaces the held one whole; anything that is not one is ignored. */
function isSnapshot(value: unknown): value is StateSnapshot {
  return value !== null && typeof value === "object" && typeof (value as StateSnapshot).loggedIn === "boolean";
}

export function Root() {
  const [state, setRawState] = useState<StateSnapshot | null>(null);
  const setState = useCallback((next: StateSnapshot) => {
    if (isSnapshot(next)) setRawState(next);
  }, []);
  const [error, setError] = useState<string | null>(null);
  const [toastItem, setToastItem] = useState<ToastItem | null>(null);
  const toasts = useMemo(() => new ToastController(setToastItem), []);
  useEffect(() => () => toasts.dispose(), [toasts]);
  const toast = useCallback((text: string, kind?: ToastKind) => toasts.show(text, kind), [toasts]);

  const load = useCallback(() => {
    setError(null);
    api.getState().then(
      (next) => (isSnapshot(next) ? setRawState(next) : setError(normalizeError(null).message)),
      (reason) => setError(normalizeError(reason).message),
    );
  }, []);

  useEffect(load, [load]);
  useEffect(() => onStateChanged(setState), [setState]);
  useEffect(() => {
    if (!isDesktop()) return;
    document.addEventListener("contextmenu", suppressContextMenu);
    return () => document.removeEventListener("contextmenu", suppressContextMenu);
  }, []);

  const context = useMemo<AppContextValue | null>(() => (state ? { state, setState, toast } : null), [state, setState, toast]);

  return (
    <>
      {startView().fakeChrome && (
        <div className="fake-chrome" aria-hidden="true">
          <span /> <span /> <span />
        </div>
      )}
      {context ? (
        <AppContext.Provider value={context}>
          {context.state.loggedIn ? <Shell /> : <LoginScreen />}
        </AppContext.Provider>
      ) : (
        <BootScreen error={error} onRetry={load} />
      )}
      <ToastView item={toastItem} inset={!!state?.loggedIn} />
    </>
  );
}

function BootScreen({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  return (
    <div className="boot">
      <div className="boot-drag" data-drag-region="" />
      {error ? (
        <div className="boot-error">
          <LogoMark size={36} />
          <p className="boot-message selectable" role="alert">
            {error}
          </p>
          <Button variant="solid" onClick={onRetry}>
            重试
          </Button>
        </div>
      ) : (
        <div className="boot-wait">
          <Spinner size={18} label="正在启动" />
        </div>
      )}
    </div>
  );
}
