import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import type { LogRow } from "../../api/accountTypes";
import { normalizeError } from "../../api/errors";
import { useApp } from "../../app/context";
import { localMidnight } from "../../components/format";
import { logQuery, mergeChoices, type RangeId } from "./logRules";

interface Loaded {
  rows: LogRow[];
  total: number;
  cost: string;
  page: number;
  hasMore: boolean;
  until: number;
}

/**
 * The log's pages for the range and filters: page 1 again on every change or refresh, more pages appended
 * to it. A load that a newer page 1 (or leaving the page) has superseded changes nothing.
 */
export function useLogPages(
  account: number,
  range: RangeId,
  model: string,
  keyName: string,
  addChoices: (found: Found) => void,
) {
  const { toast } = useApp();
  const [data, setData] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const generation = useRef(0);
  const alive = useRef(true);
  const more = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      generation.current += 1;
    };
  }, []);

  const loadFirst = useCallback(() => {
    const g = ++generation.current;
    const until = Math.floor(Date.now() / 1000);
    setRefreshing(true);
    api
      .usageLogs(logQuery(1, range, localMidnight(), until, model, keyName))
      .then(
        (page) => {
          if (g !== generation.current) return;
          setData({ rows: page.rows, total: page.total, cost: page.cost, page: 1, hasMore: page.hasMore, until });
          setError(null);
          addChoices({ models: page.rows.map((r) => r.model), keys: page.rows.map((r) => r.keyName) });
        },
        (reason) => {
          if (g !== generation.current) return;
          setData(null);
          setError(normalizeError(reason).message);
        },
      )
      .finally(() => {
        if (g === generation.current) setRefreshing(false);
      });
  }, [range, model, keyName, addChoices]);

  // A change of range, filter or account starts again from an empty page 1.
  useEffect(() => {
    setData(null);
    setError(null);
    loadFirst();
  }, [loadFirst, account]);

  const loadMore = () => {
    if (!data || more.current) return;
    const g = generation.current;
    more.current = true;
    setLoadingMore(true);
    api
      .usageLogs(logQuery(data.page + 1, range, localMidnight(), data.until, model, keyName))
      .then(
        (page) => {
          if (g !== generation.current) return;
          setData((d) => (d ? { ...d, rows: [...d.rows, ...page.rows], page: page.page, hasMore: page.hasMore } : d));
        },
        (reason) => {
          if (g === generation.current) toast(normalizeError(reason).message, "error");
        },
      )
      .finally(() => {
        more.current = false;
        if (alive.current) setLoadingMore(false);
      });
  };

  return { data, error, refreshing, loadingMore, loadFirst, loadMore };
}

/** Model ids and key names some answer has named. */
export interface Found {
  models?: string[];
  keys?: string[];
}

/** The filters' choices: every model and key name the market, the key list or a loaded page has named, in the order found. */
export function useFilterChoices() {
  const [modelChoices, setModelChoices] = useState<string[]>([]);
  const [keyChoices, setKeyChoices] = useState<string[]>([]);
  const addChoices = useCallback(({ models = [], keys = [] }: Found) => {
    setModelChoices((list) => mergeChoices(list, models));
    setKeyChoices((list) => mergeChoices(list, keys));
  }, []);
  return { modelChoices, keyChoices, addChoices };
}

/** Offers the market's models and the account's key names as choices even before a page names them. */
export function useListedChoices(account: number, addChoices: (found: Found) => void) {
  useEffect(() => {
    let current = true;
    api.market().then(
      (market) => {
        if (!current) return;
        // Only the model ids are wanted here; a market answer short of parts gives fewer choices, not an error.
        const models = (market?.vendors ?? []).flatMap((v) => (v.models ?? []).map((m) => (typeof m.id === "string" ? m.id : "")));
        addChoices({ models });
      },
      () => undefined,
    );
    api.apiKeys().then(
      (keys) => current && addChoices({ keys: keys.map((k) => k.name) }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [account, addChoices]);
}
