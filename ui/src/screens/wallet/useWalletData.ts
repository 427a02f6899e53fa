import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import type { TopupInfo, TopupRecord, UsageSummary } from "../../api/accountTypes";
import { normalizeError } from "../../api/errors";
import { useApp } from "../../app/context";
import { localMidnight } from "../../components/format";
import { useAlive } from "../../components/useAlive";

/**
 * What the wallet page reads: the top-up offer (with the first amount and method chosen, or the chosen
 * ones kept while they are still offered), the usage figures and the top-up records; each read again on
 * its own retry, and all of them with the account on a refresh. Answers after leaving the page are dropped.
 */
export function useWalletData() {
  const { setState, toast } = useApp();
  const [offer, setOffer] = useState<TopupInfo | null>(null);
  const [offerError, setOfferError] = useState<string | null>(null);
  const [usage, setUsage] = useState<UsageSummary | null>(null);
  const [records, setRecords] = useState<TopupRecord[] | null>(null);
  const [recordsError, setRecordsError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [preset, setPreset] = useState<number | null>(null);
  const [method, setMethod] = useState<string | null>(null);
  const alive = useAlive();

  const rate = offer?.currency.rate ?? 1;
  const symbol = offer?.currency.symbol ?? "$";
  const rateRef = useRef(rate);
  rateRef.current = rate;

  const loadOffer = useCallback(
    () =>
      api.topupInfo().then(
        (o) => {
          if (!alive.current) return;
          setOffer(o);
          setOfferError(null);
          setPreset((p) => (p !== null && o.amountOptions.includes(p) ? p : o.amountOptions[0] ?? null));
          setMethod((m) => (m !== null && o.methods.some((x) => x.id === m) ? m : o.methods[0]?.id ?? null));
        },
        (reason) => alive.current && setOfferError(normalizeError(reason).message),
      ),
    [],
  );
  const loadUsage = useCallback(
    () => api.usage(localMidnight()).then((u) => alive.current && setUsage(u), () => undefined),
    [],
  );
  /** Reloads the records; answers them, or null when they could not be read. */
  const loadRecords = useCallback(
    () =>
      api.topupRecords().then(
        (list) => {
          if (alive.current) {
            setRecords(list);
            setRecordsError(null);
          }
          return list;
        },
        (reason) => {
          if (alive.current) setRecordsError(normalizeError(reason).message);
          return null;
        },
      ),
    [],
  );

  useEffect(() => {
    void loadOffer();
    void loadUsage();
    void loadRecords();
  }, [loadOffer, loadUsage, loadRecords]);

  const refresh = async () => {
    setRefreshing(true);
    const loads = Promise.all([loadOffer(), loadUsage(), loadRecords()]);
    try {
      const snapshot = await api.refreshAccount();
      if (alive.current) setState(snapshot);
      await loads;
    } catch (reason) {
      toast(normalizeError(reason).message, "error");
    } finally {
      if (alive.current) setRefreshing(false);
    }
  };

  return {
    offer, offerError, usage, records, recordsError, refreshing, preset, setPreset, method, setMethod, rate, symbol,
    rateRef, alive, loadOffer, loadUsage, loadRecords, refresh,
  };
}
