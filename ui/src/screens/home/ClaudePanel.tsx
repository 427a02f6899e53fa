import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { ConfirmDialog } from "../../components/dialog";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import { hostOf } from "../../components/format";
import { pageCache } from "../../components/pageCache";
import type { ClaudeStatus } from "../../api/types";
import { useBusy } from "../../components/useBusy";
import { ClaudeSetupDialog } from "./ClaudeSetupDialog";
import { BalanceRow, KeyHint } from "./panelParts";
import { startView } from "../../app/startView";

// The last status read, kept for the whole page so that coming back to the home
// screen shows it at once, for the same account, while it is read again.
const cache = pageCache<ClaudeStatus>();

export function ClaudePanel({ onWallet }: { onWallet: () => void }) {
  const { state, toast } = useApp();
  const { busy, run } = useBusy();
  const accountId = state.account?.id ?? 0;
  const [status, setStatus] = useState<ClaudeStatus | null>(() => cache.get(accountId));
  const [loadError, setLoadError] = useState<string | null>(null);
  const [setupOpen, setSetupOpen] = useState(startView().open === "claude-setup");
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [updated, setUpdated] = useState(false);

  const load = useCallback(() => {
    api.claudeStatus().then(
      (result) => {
        cache.put(result, accountId);
        setStatus(result);
        setLoadError(null);
      },
      (reason) => setLoadError(normalizeError(reason).message),
    );
  }, [accountId]);
  useEffect(load, [load]);

  const remove = () =>
    run("remove", async () => {
      const removed = await api.claudeRemove();
      setConfirmOpen(false);
      toast(removed ? "已移除，Claude Code 恢复为原来的设置" : "Claude Code 当前未使用 Vorn 的配置", "ok");
      if (removed) setUpdated(true);
      load();
    });

  if (!status) {
    return loadError ? (
      <div className="empty">
        <p className="error-text selectable" role="alert">{loadError}</p>
        <Button size="sm" onClick={load}>重试</Button>
      </div>
    ) : (
      <div className="card skel-card" aria-busy="true" aria-label="正在读取">
        <span className="skel" style={{ width: "46%" }} />
        <span className="skel" style={{ width: "58%" }} />
        <span className="skel" style={{ width: "38%" }} />
      </div>
    );
  }

  const removing = busy === "remove";
  return (
    <div className="claude-panel">
      {status.managed ? (
        <>
          <h2 className="home-title">Claude Code 已就绪</h2>
          <p className="home-sub">
            {status.model && <span className="mono">{status.model}</span>}
            {status.group && (
              <>
                <span className="sep"> · </span>
                {status.group}
              </>
            )}
          </p>
          <div className="home-cta">
            <Button variant="solid" size="lg" disabled={removing} onClick={() => setSetupOpen(true)}>一键配置</Button>
            <Button size="lg" disabled={removing} onClick={() => setConfirmOpen(true)}>移除配置</Button>
          </div>
        </>
      ) : (
        <>
          <h2 className="home-title">尚未配置</h2>
          <p className="home-sub">选择分组和模型后即可使用</p>
          <div className="home-cta">
            <Button variant="solid" size="lg" disabled={removing} onClick={() => setSetupOpen(true)}>一键配置</Button>
          </div>
        </>
      )}
      {updated && <p className="home-note">配置已更新，重新打开 Claude Code 后生效</p>}
      {status.otherAccount && <p className="home-note">当前配置使用的是其他账号的密钥，重新一键配置后改用本账号</p>}
      {!status.managed && status.otherUrl && (
        <p className="home-note">Claude Code 当前指向 {hostOf(status.otherUrl)}，一键配置后改用 Vorn</p>
      )}
      {status.invalid && (
        <p className="home-alert selectable" role="alert">Claude Code 的设置文件无法读取，一键配置时会先备份再重建</p>
      )}
      <div className="card home-card">
        <BalanceRow onWallet={onWallet} />
        <div className="kv">
          <span className="kv-label">密钥</span>
          <span className="kv-value">{status.keyHint ? <KeyHint hint={status.keyHint} /> : <span className="muted">未创建</span>}</span>
        </div>
        <div className="kv">
          <span className="kv-label">Claude Code</span>
          <span className="kv-value">
            {status.cliPath ? <span title={status.cliPath}>已安装</span> : <span className="muted">未检测到</span>}
          </span>
        </div>
        <div className="kv">
          <span className="kv-label">设置文件</span>
          <span className="kv-value">
            <span className="mono small ellipsis selectable" title={status.configPath}>{status.configPath}</span>
          </span>
        </div>
      </div>
      <ClaudeSetupDialog
        open={setupOpen}
        onOpenChange={setSetupOpen}
        status={status}
        onDone={() => {
          setUpdated(true);
          load();
        }}
      />
      <ConfirmDialog
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        title="移除 Claude Code 的 Vorn 配置？"
        text="将恢复为配置前的设置，其他设置不受影响。"
        confirmLabel="移除"
        onConfirm={() => void remove()}
      />
    </div>
  );
}
