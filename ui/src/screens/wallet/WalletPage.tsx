import { ExternalLink, RotateCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../../api";
import type { TopupInfo, TopupRecord, UsageSummary } from "../../accountTypes";
import { Button, Spinner } from "../../components/basics";
import { PillGroup } from "../../components/controls";
import { ListFrame, Skeleton } from "../../components/ListFrame";
import { useApp } from "../../context";
import { demo } from "../../demo";
import { normalizeError } from "../../errors";
import { discountText, localMidnight, moneyText, recordTime } from "../../format";
import type { StateSnapshot } from "../../types";
import { useBusy } from "../../useBusy";
import {
  FIRST_CHECK_MS, FOCUS_CHECK_MS, amountProblem, balanceShowsPayment, digitsOnly, discountFor, nextCheckDelay,
  paymentArrived, recordKey, type PayWait,
} from "./walletRules";

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The preview's sample order: shown at once, never checked. */
const SAMPLE_WAIT: PayWait & { sample?: true } = {
  amount: 100, money: "95.00", since: 0, before: null, seen: null, opened: true, sample: true,
};

export function WalletPage() {
  const { state, setState, toast } = useApp();
  const [offer, setOffer] = useState<TopupInfo | null>(null);
  const [offerError, setOfferError] = useState<string | null>(null);
  const [usage, setUsage] = useState<UsageSummary | null>(null);
  const [records, setRecords] = useState<TopupRecord[] | null>(null);
  const [recordsError, setRecordsError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [preset, setPreset] = useState<number | null>(null);
  const [other, setOther] = useState("");
  const [method, setMethod] = useState<string | null>(null);
  const [quote, setQuote] = useState<{ amount: number; money: string } | null>(null);
  const [quoteError, setQuoteError] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);
  const [wait, setWaitState] = useState<(PayWait & { sample?: true }) | null>(demo.open === "pay-waiting" ? SAMPLE_WAIT : null);
  const [code, setCode] = useState("");
  const { busy, run } = useBusy();
  const alive = useRef(true);
  const waitRef = useRef(wait);
  const quoteRef = useRef(quote);
  const quoteGeneration = useRef(0);
  const checks = useRef<Promise<unknown>>(Promise.resolve());

  const setWait = (next: (PayWait & { sample?: true }) | null) => {
    waitRef.current = next;
    setWaitState(next);
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      waitRef.current = null;
    };
  }, []);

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

  const openTopupPage = () => api.openPage("topup").catch((reason) => toast(normalizeError(reason).message, "error"));

  // ---- amount, checks and quote ----
  const chosen = other.trim() !== "" ? Number(other) : preset;
  const chosenMethod = offer?.methods.find((m) => m.id === method) ?? null;
  const problem = offer && chosen !== null ? amountProblem(chosen, offer, chosenMethod) : null;
  const valid = offer !== null && chosen !== null && problem === null;

  useEffect(() => {
    const g = ++quoteGeneration.current;
    setQuoteError(null);
    if (!valid || chosen === null || quoteRef.current?.amount === chosen) return;
    const timer = setTimeout(() => {
      api.topupQuote(chosen).then(
        (money) => {
          if (g !== quoteGeneration.current || !alive.current) return;
          quoteRef.current = { amount: chosen, money };
          setQuote(quoteRef.current);
        },
        (reason) => {
          if (g === quoteGeneration.current && alive.current) setQuoteError(normalizeError(reason).message);
        },
      );
    }, 350);
    return () => clearTimeout(timer);
  }, [chosen, valid, retries]);

  const quoted = quote !== null && quote.amount === chosen ? quote : null;

  // ---- paying and waiting ----
  const pay = () => {
    if (!valid || chosen === null || !method || !quoted) return;
    const amount = chosen;
    void run("pay", async () => {
      const since = nowSeconds();
      const before = state.account ? state.account.balance : null;
      const order = await api.topupPay(amount, method);
      const list = await loadRecords();
      const seen = list ? list.filter((r) => r.status === "success").map(recordKey) : null;
      if (alive.current) setWait({ amount, money: order.money, since, before, seen, opened: order.opened });
    });
  };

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
        if (manual && !found && snapshot?.account && balanceShowsPayment(snapshot.account.balance, w, rateRef.current)) {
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
    [loadRecords, loadUsage, setState, toast],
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

  const paid = () =>
    run("paid", async () => {
      const found = await check(true);
      if (!found) toast("暂未到账，请稍后再试", "error");
    });

  // ---- redemption ----
  const redeem = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = code.trim();
    if (!trimmed) return;
    void run("redeem", async () => {
      const result = await api.redeemCode(trimmed);
      if (alive.current) setCode("");
      toast(`兑换成功，到账 ${result.added}`, "ok");
      const snapshot = await api.getState().catch(() => null);
      if (snapshot && alive.current) setState(snapshot);
    });
  };

  const account = state.account;
  const paying = busy === "pay";

  return (
    <section className="page wallet-page" aria-labelledby="wallet-title">
      <div className="page-head">
        <h1 className="page-title" id="wallet-title">钱包</h1>
        <div className="page-actions">
          <Button size="sm" variant="ghost" icon={<ExternalLink size={13} aria-hidden="true" />} onClick={openTopupPage}>
            网站充值页
          </Button>
          <Button size="sm" icon={<RotateCw size={13} aria-hidden="true" />} busy={refreshing} busyLabel="正在刷新…" onClick={refresh}>
            刷新
          </Button>
        </div>
      </div>

      <div className="card wal-top">
        <div className="wal-stat">
          <span>可用余额</span>
          <b className="num" data-low={account && account.balance <= 0 ? "" : undefined}>{account?.balanceText || "—"}</b>
        </div>
        <div className="wal-stat">
          <span>今日用量</span>
          <b className="num">{usage?.today || "—"}</b>
        </div>
        <div className="wal-stat">
          <span>近 7 日用量</span>
          <b className="num">{usage?.week || "—"}</b>
        </div>
      </div>

      <section className="card wal-card" aria-label="充值">
        <h2 className="wal-heading">充值</h2>
        {wait ? (
          <div className="wal-wait" role="status">
            <b>正在等待付款</b>
            <p>{wait.opened ? "支付页已在浏览器中打开。" : "沙盒模式：订单已创建，没有打开浏览器。"}</p>
            <p>
              应付 <b className="num">{wait.money}</b> 元，支付完成后余额自动更新。
            </p>
            <div className="wal-wait-actions">
              <Button variant="solid" size="sm" busy={busy === "paid"} busyLabel="正在核对…" disabled={busy !== null} onClick={paid}>
                我已付款
              </Button>
              <Button size="sm" disabled={busy !== null} onClick={() => setWait(null)}>返回</Button>
            </div>
          </div>
        ) : offer === null && offerError === null ? (
          <Skeleton widths={[62, 38]} label="正在读取充值信息" className="wal-skel" />
        ) : offer === null ? (
          <div className="wal-fail">
            <p role="alert" className="selectable">{offerError}</p>
            <Button size="sm" onClick={() => void loadOffer()}>重试</Button>
          </div>
        ) : !offer.online ? (
          <div className="wal-offline">
            <p>暂不支持在线充值，请前往网站充值或使用兑换码</p>
            <Button size="sm" onClick={openTopupPage}>前往网站</Button>
          </div>
        ) : (
          <>
            <div className="wal-field">
              <span className="field-label" aria-hidden="true">充值数量</span>
              <PillGroup
                label="充值数量"
                value={other.trim() !== "" || preset === null ? null : String(preset)}
                options={offer.amountOptions.map((a) => {
                  const ratio = discountFor(offer, a);
                  return { value: String(a), label: moneyText(a * rate, symbol), note: ratio !== null ? discountText(ratio) : undefined };
                })}
                onChange={(v) => {
                  setPreset(Number(v));
                  setOther("");
                }}
                disabled={paying}
                extra={
                  <input
                    className="pill-input num"
                    inputMode="numeric"
                    placeholder="其他数量"
                    aria-label="其他数量"
                    value={other}
                    disabled={paying}
                    autoComplete="off"
                    aria-invalid={(other.trim() !== "" && problem !== null) || undefined}
                    onChange={(e) => setOther(digitsOnly(e.target.value))}
                  />
                }
              />
            </div>
            <div className="wal-field">
              <span className="field-label" aria-hidden="true">支付方式</span>
              <PillGroup
                label="支付方式"
                value={method}
                options={offer.methods.map((m) => ({ value: m.id, label: m.name }))}
                onChange={setMethod}
                disabled={paying}
              />
            </div>
            <div className="wal-pay">
              <div className="wal-price" aria-live="polite">
                {problem !== null ? (
                  <span className="error-line">{problem}</span>
                ) : quoteError !== null ? (
                  <span className="error-line">
                    {quoteError}{" "}
                    <button type="button" className="link" onClick={() => setRetries((n) => n + 1)}>重试</button>
                  </span>
                ) : chosen === null ? (
                  <span className="muted">{offer.amountOptions.length > 0 ? "请选择充值数量" : "请输入充值数量"}</span>
                ) : quoted === null ? (
                  <span className="muted"><Spinner size={12} /> 正在计算应付金额…</span>
                ) : (
                  <>
                    <span>应付 <b className="num">{quoted.money}</b> 元</span>
                    <span className="muted">
                      {`到账 ${moneyText(chosen * rate, symbol)}`}
                      {discountFor(offer, chosen) !== null && ` · ${discountText(discountFor(offer, chosen) as number)}`}
                    </span>
                  </>
                )}
              </div>
              <Button
                variant="solid"
                busy={paying}
                busyLabel="正在下单…"
                disabled={busy !== null || quoted === null || !valid || method === null}
                onClick={pay}
              >
                去支付
              </Button>
            </div>
            <p className="wal-hint">支付在浏览器中完成，到账后余额自动更新。</p>
          </>
        )}
      </section>

      {offer?.redemption && (
        <section className="card wal-card" aria-label="兑换码">
          <h2 className="wal-heading">兑换码</h2>
          <form className="wal-redeem" onSubmit={redeem}>
            <input
              className="input"
              placeholder="输入兑换码"
              aria-label="兑换码"
              maxLength={200}
              spellCheck={false}
              autoComplete="off"
              value={code}
              disabled={busy === "redeem"}
              onChange={(e) => setCode(e.target.value)}
            />
            <Button type="submit" busy={busy === "redeem"} busyLabel="正在兑换…" disabled={busy !== null || code.trim() === ""}>
              兑换
            </Button>
          </form>
        </section>
      )}

      <section className="svc-group wal-records" aria-label="充值记录">
        <div className="wal-records-head">
          <h2 className="wal-heading">充值记录</h2>
          <span className="muted">最近 20 笔</span>
        </div>
        <ListFrame
          loading={records === null && recordsError === null}
          error={records === null ? recordsError : null}
          empty={records !== null && records.length === 0 ? "暂无充值记录" : null}
          retry={() => void loadRecords()}
        >
          {records?.map((r, i) => (
            <div key={`${recordKey(r)}|${i}`} className="wal-row">
              <div className="wal-row-main">
                <b className="num">{moneyText(r.amount * rate, symbol)}</b>
                <span className="muted">{`实付 ${r.money} 元 · ${r.method}`}</span>
              </div>
              <div className="wal-row-side">
                <span className="wal-status" data-status={r.status}>{r.statusLabel}</span>
                <span className="muted num">{recordTime(r.createdAt)}</span>
              </div>
            </div>
          ))}
        </ListFrame>
      </section>
    </section>
  );
}
