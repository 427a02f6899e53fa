import { Plus, RefreshCw } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import type { ApiKeyRow } from "../../api/accountTypes";
import { copyText } from "../../components/clipboard";
import { Button } from "../../components/basics";
import { ConfirmDialog, Modal } from "../../components/dialog";
import { Skeleton } from "../../components/ListFrame";
import { useApp } from "../../app/context";
import { recordTime } from "../../components/format";
import { useBusy } from "../../components/useBusy";
import { KeyFormDialog, type KeyFormRequest } from "./KeyForm";
import { STATUS_LABELS, ipEntries, lastUsedText } from "./keyRules";
import { useAlive } from "../../components/useAlive";
import { useKeyList } from "./useKeyList";

export { clearKeyListCache } from "./useKeyList";

const REVEAL_FORGET_MS = 400;

export function KeysPage() {
  const { state, toast } = useApp();
  const account = state.account?.id ?? 0;
  const { rows, error, loading, load } = useKeyList(account);
  const [form, setForm] = useState<KeyFormRequest | null>(null);
  const [shown, setShown] = useState<{ row: ApiKeyRow; key: string } | null>(null);
  const [toDelete, setToDelete] = useState<ApiKeyRow | null>(null);
  const [toDisable, setToDisable] = useState<ApiKeyRow | null>(null);
  const { busy, run } = useBusy();
  const alive = useAlive();

  const setEnabled = (row: ApiKeyRow, enabled: boolean) =>
    run(`toggle-${row.id}`, async () => {
      await api.apiKeySetEnabled(row.id, enabled);
      setToDisable(null);
      toast(enabled ? "已启用" : "已停用", "ok");
      load();
    });

  const remove = (row: ApiKeyRow) =>
    run(`delete-${row.id}`, async () => {
      await api.apiKeyDelete(row.id);
      setToDelete(null);
      toast(row.inUse ? "已删除，请重新执行一键配置" : "已删除", "ok");
      load();
    });

  // The button is disabled while the key is fetched, which drops its focus: give it back on closing.
  const revealFrom = useRef<HTMLElement | null>(null);
  const closeReveal = () => {
    setShown(null);
    const from = revealFrom.current;
    revealFrom.current = null;
    setTimeout(() => from?.isConnected && from.focus(), 0);
  };
  const reveal = (row: ApiKeyRow) =>
    run(`show-${row.id}`, async () => {
      revealFrom.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const key = await api.apiKeyReveal(row.id);
      if (alive.current) setShown({ row, key });
    });

  const now = Math.floor(Date.now() / 1000);

  return (
    <section className="page keys-page" aria-labelledby="keys-title">
      <div className="page-head">
        <h1 className="page-title" id="keys-title">API 密钥</h1>
        <div className="page-actions">
          <Button
            size="sm"
            icon={<RefreshCw size={13} aria-hidden="true" />}
            busy={loading && rows !== null}
            busyLabel="正在刷新…"
            onClick={load}
          >
            刷新
          </Button>
          <Button
            size="sm"
            variant="solid"
            icon={<Plus size={14} aria-hidden="true" />}
            disabled={rows === null}
            onClick={() => setForm({ row: null })}
          >
            新建密钥
          </Button>
        </div>
      </div>

      {rows === null && error !== null ? (
        <div className="page-fail">
          <p role="alert" className="selectable">{error}</p>
          <Button size="sm" onClick={load}>重试</Button>
        </div>
      ) : rows === null ? (
        <Skeleton widths={[52, 40, 46]} label="正在读取密钥" />
      ) : rows.length === 0 ? (
        <div className="card list-frame list-empty">暂无密钥，执行一键配置后将自动创建</div>
      ) : (
        <div className="card key-list">
          {rows.map((row) => (
            <KeyRowView
              key={row.id}
              row={row}
              now={now}
              busy={busy}
              onShow={() => reveal(row)}
              onEdit={() => setForm({ row })}
              onDisable={() => (row.inUse ? setToDisable(row) : setEnabled(row, false))}
              onEnable={() => setEnabled(row, true)}
              onDelete={() => setToDelete(row)}
            />
          ))}
        </div>
      )}

      <ConfirmDialog
        open={toDisable !== null}
        onOpenChange={(open) => !open && setToDisable(null)}
        title="停用 Codex 正在使用的密钥？"
        text="停用后 Codex 将无法连接。重新启用或再次执行一键配置即可恢复。"
        confirmLabel="停用"
        busy={toDisable !== null && busy === `toggle-${toDisable.id}`}
        onConfirm={() => toDisable && setEnabled(toDisable, false)}
      />
      <DeleteConfirm row={toDelete} busy={busy} onClose={() => setToDelete(null)} onConfirm={remove} />
      <RevealDialog shown={shown} onClose={closeReveal} />
      <KeyFormDialog
        request={form}
        onClose={() => setForm(null)}
        onSaved={(message) => {
          setForm(null);
          toast(message, "ok");
          load();
        }}
      />
    </section>
  );
}

function KeyRowView({ row, now, busy, onShow, onEdit, onDisable, onEnable, onDelete }: {
  row: ApiKeyRow;
  now: number;
  busy: string | null;
  onShow: () => void;
  onEdit: () => void;
  onDisable: () => void;
  onEnable: () => void;
  onDelete: () => void;
}) {
  const off = row.status !== "enabled";
  const details = [
    `分组 ${row.group || "默认"}`,
    `已用 ${row.used}`,
    row.unlimited ? "不限额度" : `剩余 ${row.remaining}`,
    row.expiresAt === null ? "永不过期" : `${recordTime(row.expiresAt)} 到期`,
  ];
  if (row.modelLimits.length > 0) details.push(`限 ${row.modelLimits.length} 个模型`);
  const ips = ipEntries(row.allowIps).length;
  if (ips > 0) details.push(`IP 白名单 ${ips} 条`);
  details.push(lastUsedText(row.lastUsedAt, now));
  const acting = busy !== null;
  const name = row.name || "未命名";
  return (
    <div className="key-row" data-off={off || undefined}>
      <div className="key-main">
        <div className="key-title">
          <b title={row.name || undefined}>{name}</b>
          {row.inUse ? <span className="ktag" data-tone="green">Codex 正在使用</span> : row.own ? <span className="ktag">自动创建</span> : null}
          {off && <span className="ktag" data-tone="amber">{STATUS_LABELS[row.status] ?? row.status}</span>}
          {row.restricted && <span className="ktag">有限制</span>}
        </div>
        <div className="key-sub">
          <span className="key-hint">{row.hint}</span>
          {details.map((d, i) => (
            <Fragment key={i}>
              {" · "}
              <span className="key-detail">{d}</span>
            </Fragment>
          ))}
        </div>
      </div>
      <div className="key-actions" role="group" aria-label={`${name} 的操作`}>
        <Button size="sm" variant="ghost" disabled={acting} busy={busy === `show-${row.id}`} onClick={onShow}>查看</Button>
        <Button size="sm" variant="ghost" disabled={acting} onClick={onEdit}>编辑</Button>
        {row.status === "enabled" ? (
          <Button size="sm" variant="ghost" disabled={acting} busy={busy === `toggle-${row.id}`} onClick={onDisable}>停用</Button>
        ) : (
          <Button
            size="sm"
            variant="ghost"
            disabled={acting || row.status !== "disabled"}
            busy={busy === `toggle-${row.id}`}
            onClick={onEnable}
          >
            启用
          </Button>
        )}
        <Button size="sm" variant="ghost" disabled={acting} onClick={onDelete}>删除</Button>
      </div>
    </div>
  );
}

function DeleteConfirm({ row, busy, onClose, onConfirm }: {
  row: ApiKeyRow | null;
  busy: string | null;
  onClose: () => void;
  onConfirm: (row: ApiKeyRow) => void;
}) {
  // Keeps the texts while the dialog closes.
  const last = useRef<ApiKeyRow | null>(null);
  if (row) last.current = row;
  const drawn = row ?? last.current;
  return (
    <ConfirmDialog
      open={row !== null}
      onOpenChange={(open) => !open && onClose()}
      title={drawn?.inUse ? "删除 Codex 正在使用的密钥？" : `删除“${drawn?.name ?? ""}”？`}
      text={
        drawn?.inUse
          ? "删除后 Codex 将无法连接，需要重新执行一键配置。密钥删除后无法恢复。"
          : "删除后，使用该密钥的程序将立即失效，且无法恢复。"
      }
      confirmLabel="删除"
      busy={row !== null && busy === `delete-${row.id}`}
      onConfirm={() => row && onConfirm(row)}
    />
  );
}

function RevealDialog({ shown, onClose }: { shown: { row: ApiKeyRow; key: string } | null; onClose: () => void }) {
  const { toast } = useApp();
  // The key stays drawn for the closing animation only, then it is dropped.
  const [drawn, setDrawn] = useState(shown);
  const forget = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (forget.current) clearTimeout(forget.current);
    forget.current = null;
    if (shown) setDrawn(shown);
    else forget.current = setTimeout(() => setDrawn(null), REVEAL_FORGET_MS);
    return () => {
      if (forget.current) clearTimeout(forget.current);
    };
  }, [shown]);
  const copy = async () => {
    if (!drawn) return;
    const ok = await copyText(drawn.key);
    toast(ok ? "已复制" : "复制失败，请手动复制", ok ? "ok" : "error");
  };
  return (
    <Modal
      open={shown !== null}
      onOpenChange={(open) => !open && onClose()}
      title={drawn?.row.name || "密钥"}
      width={400}
      className="dlg dlg-sm"
      describedBy="key-warn"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>关闭</Button>
          <Button variant="solid" onClick={copy}>复制</Button>
        </>
      }
    >
      <p className="key-full selectable" aria-label="完整的密钥">{drawn?.key}</p>
      <p className="dialog-text" id="key-warn">请妥善保管，切勿泄露。持有密钥即可使用账户余额。</p>
    </Modal>
  );
}
