import type { FormEvent } from "react";
import type { TopupInfo, TopupRecord } from "../../api/accountTypes";
import { Button, Spinner } from "../../components/basics";
import { PillGroup } from "../../components/controls";
import { ListFrame } from "../../components/ListFrame";
import { discountText, moneyText, recordTime } from "../../components/format";
import type { Wait } from "./usePaymentWait";
import { digitsOnly, discountFor, recordKey } from "./walletRules";

// The wallet page's parts; the page holds the state and hands each part what it shows.

export function WaitPanel({ wait, busy, paid, back }: { wait: Wait; busy: string | null; paid: () => void; back: () => void }) {
  return (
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
        <Button size="sm" disabled={busy !== null} onClick={back}>返回</Button>
      </div>
    </div>
  );
}

export interface TopupChoice {
  offer: TopupInfo;
  preset: number | null;
  setPreset: (amount: number) => void;
  other: string;
  setOther: (text: string) => void;
  method: string | null;
  setMethod: (id: string) => void;
  chosen: number | null;
  problem: string | null;
  valid: boolean;
  quoted: { amount: number; money: string } | null;
  quoteError: string | null;
  retryQuote: () => void;
}

export function TopupForm({ choice, rate, symbol, busy, pay }: {
  choice: TopupChoice;
  rate: number;
  symbol: string;
  busy: string | null;
  pay: () => void;
}) {
  const { offer, preset, setPreset, other, setOther, method, setMethod, chosen, problem, valid, quoted, quoteError, retryQuote } = choice;
  const paying = busy === "pay";
  return (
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
              <button type="button" className="link" onClick={retryQuote}>重试</button>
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
  );
}

export function RedeemCard({ code, setCode, busy, redeem }: {
  code: string;
  setCode: (code: string) => void;
  busy: string | null;
  redeem: (event: FormEvent) => void;
}) {
  return (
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
  );
}

export function TopupRecords({ records, error, retry, rate, symbol }: {
  records: TopupRecord[] | null;
  error: string | null;
  retry: () => void;
  rate: number;
  symbol: string;
}) {
  return (
    <section className="svc-group wal-records" aria-label="充值记录">
      <div className="wal-records-head">
        <h2 className="wal-heading">充值记录</h2>
        <span className="muted">最近 20 笔</span>
      </div>
      <ListFrame
        loading={records === null && error === null}
        error={records === null ? error : null}
        empty={records !== null && records.length === 0 ? "暂无充值记录" : null}
        retry={retry}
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
  );
}
