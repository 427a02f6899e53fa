import { useRef, useState } from "react";
import { api } from "../api/client";
import { normalizeError } from "../api/errors";
import { useApp } from "../app/context";

/**
 * The "launch Codex" button at the end of the install and one-click dialogs: one launch at a time, the
 * dialog's old error cleared first (a failure from before must not stand beside a new attempt), the dialog
 * closed and a toast shown on an answer, the error shown in the dialog when the launch fails.
 */
export function useLaunchCodex(onLaunched: () => void, setError: (message: string | null) => void) {
  const { toast } = useApp();
  const [launching, setLaunching] = useState(false);
  const running = useRef(false);
  const launch = async (restart: boolean) => {
    if (running.current) return;
    running.current = true;
    setLaunching(true);
    setError(null);
    try {
      const result = await api.launchCodex(restart);
      onLaunched();
      toast(result.message, result.started ? "ok" : "error");
    } catch (reason) {
      setError(normalizeError(reason).message);
    } finally {
      running.current = false;
      setLaunching(false);
    }
  };
  return { launching, launch };
}
