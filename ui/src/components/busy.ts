import { normalizeError } from "../api/errors";

export type BusyRun = (key: string, action: () => Promise<unknown> | unknown) => Promise<void>;

/**
 * One guard per component: while an action runs, every further run is ignored
 * (a double click starts nothing twice). A failed action shows its message.
 */
export function createBusyGuard(
  setBusy: (key: string | null) => void,
  showError: (message: string) => void,
): BusyRun {
  let running = false;
  return async (key, action) => {
    if (running) return;
    running = true;
    setBusy(key);
    try {
      await action();
    } catch (reason) {
      showError(normalizeError(reason).message);
    } finally {
      running = false;
      setBusy(null);
    }
  };
}
