import { Component, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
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
import { isSnapshot, snapshotFault, unusableSnapshotMessage } from "../api/snapshot";
import { startView } from "./startView";

/** Inside the window the context menu only appears where text can be edited or selected. */
function suppressContextMenu(event: MouseEvent) {
  const target = event.target;
  if (target instanceof Element && target.closest("input, textarea, .selectable")) return;
  event.preventDefault();
}

export function Root() {
  const [state, setRawState] = useState<StateSnapshot | null>(null);
  // A snapshot replaces the held one whole; anything that is not a whole one is ignored.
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
      (next) => {
        const fault = snapshotFault(next);
        if (fault) setError(unusableSnapshotMessage(fault));
        else setRawState(next);
      },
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
      <PageBoundary resetKey={state} onRetry={load}>
        {context ? (
          <AppContext.Provider value={context}>
            {context.state.loggedIn ? <Shell /> : <LoginScreen />}
          </AppContext.Provider>
        ) : (
          <BootScreen error={error} onRetry={load} />
        )}
      </PageBoundary>
      <ToastView item={toastItem} inset={!!state?.loggedIn} />
    </>
  );
}

/**
 * A screen that throws while drawing would leave React nothing to show, a blank window for good: the
 * boundary shows the error on the boot screen instead. "重试" reads the state again; a new snapshot
 * (from the retry, an event or a resync) draws the screens afresh.
 */
class PageBoundary extends Component<{ resetKey: unknown; onRetry: () => void; children: ReactNode }, { failure: string | null }> {
  state = { failure: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    const text = error instanceof Error ? error.message : String(error);
    return { failure: `界面出错了：${text}` };
  }

  componentDidUpdate(previous: { resetKey: unknown }) {
    if (this.state.failure !== null && previous.resetKey !== this.props.resetKey) this.setState({ failure: null });
  }

  retry = () => {
    this.setState({ failure: null });
    this.props.onRetry();
  };

  render() {
    if (this.state.failure === null) return this.props.children;
    return <BootScreen error={this.state.failure} onRetry={this.retry} />;
  }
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
