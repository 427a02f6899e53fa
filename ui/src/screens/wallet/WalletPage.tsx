import { ExternalLink, RotateCw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { Skeleton } from "../../components/ListFrame";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import { useBusy } from "../../components/useBusy";
import { usePaymentWait } from "./usePaymentWait";
import { useQuote } from "./useQuote";
import { useWalletData } from "./useWalletData";
import { RedeemCard, TopupForm, TopupRecords, WaitPanel } from "./WalletParts";
import { amountProblem, recordKey } from "./walletRules";
import { startView } from "../../app/startView";

const nowSeconds = () => Math.floor(Date.now() / 1000);

export function WalletPage() {
  const { state, setState, toast } = useApp();
  const [other, setOther] = useState("");
  const [code, setCode] = useState("");
  const { busy, run } = useBusy();
  const {
    offer, offerError, usage, records, recordsError, refreshing, preset, setPreset, method, setMethod, rate, symbol,
    rateRef, alive, loadOffer, loadUsage, loadRecords, refresh,
  } = useWalletData();

  const openTopupPage = () => api.openPage("topup").catch((reason) => toast(normalizeError(reason).message, "error"));

  // ---- amount, checks and quote ----
  const chosen = other.trim() !== "" ? Number(other) : preset;
  const chosenMethod = offer?.methods.find((m) => m.id === method) ?? null;
  const problem = offer && chosen !== null ? amountProblem(chosen, offer, chosenMethod) : null;
  const valid = offer !== null && chosen !== null && problem === null;

  const { quoted, quoteError, retryQuote } = useQuote(chosen, valid);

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

  const { wait, setWait, check } = usePaymentWait(startView().payWait, { loadRecords, loadUsage, rate: rateRef });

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
          <WaitPanel wait={wait} busy={busy} paid={paid} back={() => setWait(null)} />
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
          <TopupForm
            choice={{ offer, preset, setPreset, other, setOther, method, setMethod, chosen, problem, valid, quoted, quoteError, retryQuote }}
            rate={rate}
            symbol={symbol}
            busy={busy}
            pay={pay}
          />
        )}
      </section>

      {offer?.redemption && (
        <RedeemCard code={code} setCode={setCode} busy={busy} redeem={redeem} />
      )}

      <TopupRecords records={records} error={recordsError} retry={() => void loadRecords()} rate={rate} symbol={symbol} />
    </section>
  );
}
