/**
 * The last answer a page read, kept while the page script lives, so coming back to the page shows it at
 * once while it is read again. An answer that belongs to one account is kept with that account's id and
 * is not shown for another; an answer for everyone is kept without one.
 */
export interface PageCache<T> {
  get(account?: number): T | null;
  put(value: T, account?: number): void;
  clear(): void;
}

export function pageCache<T>(): PageCache<T> {
  let kept: { account: number | undefined; value: T } | null = null;
  return {
    get: (account) => (kept !== null && kept.account === account ? kept.value : null),
    put: (value, account) => {
      kept = { account, value };
    },
    clear: () => {
      kept = null;
    },
  };
}
