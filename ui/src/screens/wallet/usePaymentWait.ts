import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../../api/client";
import type { TopupRecord } from "../../api/accountTypes";
import type { StateSnapshot } from "../../api/types";
import { useApp } from "../../app/context";
import {
  FIRST_CHECK_MS, FOCUS_CHECK_MS, balanceShowsPayment, nextCheckDelay, paymentArrived, type PayWait,
} from "./walletRules";

export type Wait = PayWait & { sample?: true };

/**
 * Waiting for a payment made in the browser: the records are checked on a growing schedule (sooner when
 * the window gets the focus back), one check at a time; a found payment ends the wait with a toast and
 * fresh figures. A sample wait is shown but never checked; leaving the page stops the checks.
 */
export function usePaymentWait(initial: Wait | null, loads: {
  loadRecords: () => Promise<TopupRecord[] | null>;
  loadUsage: () => Promise<unknown>;
  rate: RefObject<number>;
}) {
  const { setState, toast } = useApp();
  const { loadRecords, loadUsage, rate } = loads;
  const [wait, setWaitState] = useState<Wait | null>(initial);
  const waitRef = useRef(wait);
  const alive = useRef(true);
  const checks = useRef<Promise<unknown>>(Promise.resolve());

  const setWait = useCallback((next: Wait | null) => {
    waitRef.current = next;
    setWaitState(next);
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      waitRef.current = null;
    };
  }, []);

  /** One check at a time: records first, then the account when needed. */
  const check = useCallback(
    (manual: boolean): Promise<boolean> => {
      const next = checks.current.then(async () => {
        const w = waitRef.current;
        if (!w || w.sample) return false;
        const list = await loadRecords();
        let found = paymentArrived(list, w);
        let snapshot: StateSnapshot | null = null;
        if (found || manual) {
          snapshot = await api.refreshAccount().catch(() => null);
          if (snapshot && alive.current) setState(snapshot);
        }
        if (manual && !found && snapshot?.account && balanceShowsPayment(snapshot.account.balance, w, rate.current)) {
          found = true;
        }
        if (found && waitRef.current === w) {
          setWait(null);
          toast(snapshot?.account ? `充值已到账，余额 ${snapshot.account.balanceText}` : "充值已到账", "ok");
          void loadUsage();
        }
        return found;
      });
      checks.current = next.catch(() => undefined);
      return next;
    },
    [loadRecords, loadUsage, setState, toast, setWait, rate],
  );

  useEffect(() => {
    if (!wait || wait.sample) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let running = false;
    let misses = 0;
    const schedule = (ms: number) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(tick, ms);
    };
    const tick = async () => {
      timer = null;
      running = true;
      const found = await check(false).catch(() => false);
      running = false;
      if (stopped || found || waitRef.current !== wait) return;
      misses += 1;
      schedule(nextCheckDelay(misses));
    };
    const onFocus = () => {
      if (!running && timer) schedule(FOCUS_CHECK_MS);
    };
    schedule(FIRST_CHECK_MS);
    window.addEventListener("focus", onFocus);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [wait, check]);

  return { wait, setWait, check };
}
