/** Least time between two session resyncs. */
export const RESYNC_SPACING_MS = 5000;

/**
 * A throttled "read the state again" used when a call reports that the session
 * is gone. Several failures arriving together cause one read; a failed read is
 * ignored (the next qualifying failure tries again).
 */
export function createResync<S>(
  now: () => number,
  readState: () => Promise<S>,
  deliver: (state: S) => void,
): () => void {
  let lastStart = 0;
  return () => {
    const t = now();
    if (lastStart !== 0 && t - lastStart < RESYNC_SPACING_MS) return;
    lastStart = t;
    readState().then(deliver, () => undefined);
  };
}
