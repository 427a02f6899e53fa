import type { Unlisten } from "./ipc";

/**
 * Starts an asynchronous registration and hands back an unsubscribe at once.
 * An unsubscribe that comes before the registration completed still removes the
 * handler as soon as it does, so no handler outlives the component that asked.
 */
export function subscribeWith(register: () => Promise<Unlisten>): Unlisten {
  let cancelled = false;
  let remove: Unlisten | null = null;
  let pending: Promise<Unlisten>;
  try {
    pending = register();
  } catch (e) {
    pending = Promise.reject(e);
  }
  pending.then(
    (unlisten) => {
      if (cancelled) {
        safely(unlisten);
      } else {
        remove = unlisten;
      }
    },
    () => undefined,
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (remove) {
      const r = remove;
      remove = null;
      safely(r);
    }
  };
}

function safely(fn: Unlisten): void {
  try {
    fn();
  } catch {
    // A registration that is already gone needs no removal.
  }
}
