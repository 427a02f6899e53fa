// Pieces the Codex and Claude Code panels share.
import { ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import type { StatusReport } from "../../api/types";
import { useApp } from "../../app/context";
import { Button } from "../../components/basics";
import { clockTime, shortDuration } from "../../components/format";
import { statusRow } from "./homeRules";

export const Sep = () => <span className="sep"> · </span>;

export function KeyHint({ hint }: { hint: string }) {
  return (
    <>
      <span className="dot" aria-hidden="true" />
      <span className="mono">{hint}</span>
    </>
  );
}

/** The balance row every tool panel starts its card with. */
export function BalanceRow({ onWallet }: { onWallet: () => void }) {
  const { state } = useApp();
  const account = state.account;
  return (
    <div className="kv">
      <span className="kv-label">可用余额</span>
      <span className="kv-value">
        {account ? (
          <strong className={account.balance <= 0 ? "warn num" : "num"} title={`同步于 ${clockTime(account.syncedAt)}`}>
            {account.balanceText}
          </strong>
        ) : (
          <span className="muted">—</span>
        )}
        <Button size="sm" className="kv-action" onClick={onWallet}>
          充值
        </Button>
      </span>
    </div>
  );
}

/** The card under each tool panel: balance, the panel's own rows, the model status, then the panel's tail rows. */
export function AccountCard({ status, onStatus, onWallet, rows, tail }: {
  status: StatusReport | null;
  onStatus: () => void;
  onWallet: () => void;
  rows: [string, ReactNode][];
  tail: [string, ReactNode][];
}) {
  const { state } = useApp();
  const row = statusRow(state, status);
  const kv = ([label, value]: [string, ReactNode]) => (
    <div className="kv" key={label}>
      <span className="kv-label">{label}</span>
      <span className="kv-value">{value}</span>
    </div>
  );
  return (
    <div className="card home-card">
      <BalanceRow onWallet={onWallet} />
      {rows.map(kv)}
      {kv([
        row.label,
        row.value ? (
          <button type="button" className="kv-link" title="查看全部模型的状态" onClick={onStatus}>
            <span className={`dot dot-${row.value.tone}`} aria-hidden="true" />
            {row.value.text}
            {row.value.latencyMs !== null && <span className="muted num">{shortDuration(row.value.latencyMs)}</span>}
            <ChevronRight size={14} aria-hidden="true" />
          </button>
        ) : (
          <span className="muted">—</span>
        ),
      ])}
      {tail.map(kv)}
    </div>
  );
}
