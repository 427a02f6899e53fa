import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import type { ApiKeyRow } from "../../api/accountTypes";
import { normalizeError } from "../../api/errors";
import { useApp } from "../../app/context";
import { pageCache } from "../../components/pageCache";
import { useAlive } from "../../components/useAlive";

/** The last list per account: a return to the page shows it at once while it reloads. */
const keyList = pageCache<ApiKeyRow[]>();

/** Forgets the cached list (the page tests start from nothing with it). */
export function clearKeyListCache(): void {
  keyList.clear();
}

/**
 * The account's keys: the cached list at once, then a fresh one. Only the newest load may change the list;
 * a failed reload keeps the rows shown and says why by toast.
 */
export function useKeyList(account: number) {
  const { toast } = useApp();
  const cachedRows = () => keyList.get(account);
  const [rows, setRows] = useState<ApiKeyRow[] | null>(cachedRows);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const alive = useAlive();
  const generation = useRef(0);

  const load = useCallback(() => {
    const g = ++generation.current;
    const forAccount = account;
    setLoading(true);
    api.apiKeys().then(
      (list) => {
        // A superseded load must not put older rows in the cache.
        if (g !== generation.current) return;
        keyList.put(list, forAccount);
        if (!alive.current) return;
        setRows(list);
        setError(null);
      },
      (reason) => {
        if (!alive.current || g !== generation.current) return;
        const message = normalizeError(reason).message;
        setError(message);
        if (keyList.get(forAccount)) toast(message, "error");
      },
    ).finally(() => {
      if (alive.current && g === generation.current) setLoading(false);
    });
  }, [account, toast]);

  const firstAccount = useRef(account);
  useEffect(() => {
    if (firstAccount.current !== account) {
      firstAccount.current = account;
      setRows(cachedRows());
      setError(null);
    }
    load();
  }, [load]);

  return { rows, error, loading, load };
}
