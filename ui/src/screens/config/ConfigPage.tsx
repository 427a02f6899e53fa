import { useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { ConfirmDialog } from "../../components/dialog";
import { useApp } from "../../app/context";
import { useBusy } from "../../components/useBusy";
import { startView } from "../../app/startView";

export function ConfigPage() {
  const { state, setState, toast } = useApp();
  const { busy, run } = useBusy();
  const [confirmOpen, setConfirmOpen] = useState(startView().open === "switch-confirm");
  const managed = state.config.managed;
  const anyBusy = busy !== null;

  const switchOfficial = () =>
    run("switch", async () => {
      try {
        await api.switchOfficial();
      } finally {
        setConfirmOpen(false);
      }
      toast("已切换为官方登录", "ok");
      setState(await api.getState());
    });

  return (
    <section className="page config" aria-label="配置与备份">
      <div className="page-head">
        <h1 className="page-title">配置与备份</h1>
      </div>
      <div className="card">
        <div className="row">
          <div className="row-text">
            <div className="row-title">配置文件</div>
            <div className="row-desc mono selectable" title={state.config.configPath}>{state.config.configPath}</div>
          </div>
          <div className="row-actions">
            <Button size="sm" busy={busy === "open-config"} disabled={anyBusy} onClick={() => run("open-config", () => api.openConfigFile())}>
              打开
            </Button>
          </div>
        </div>
        <div className="row">
          <div className="row-text">
            <div className="row-title">备份</div>
            <div className="row-desc">写入配置前自动备份</div>
          </div>
          <div className="row-actions">
            <Button size="sm" busy={busy === "open-backups"} disabled={anyBusy} onClick={() => run("open-backups", () => api.openBackups())}>
              打开文件夹
            </Button>
          </div>
        </div>
        <div className="row">
          <div className="row-text">
            <div className="row-title">切换官方登录</div>
            <div className="row-desc">
              {managed ? "移除 Vorn 配置，恢复 ChatGPT 账号登录" : "当前配置并非由 Vorn 写入，无需切换"}
            </div>
          </div>
          <div className="row-actions">
            <Button size="sm" disabled={!managed || anyBusy} onClick={() => setConfirmOpen(true)}>
              切换…
            </Button>
          </div>
        </div>
      </div>
      <ConfirmDialog
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        title="切换为官方登录？"
        text="当前配置将自动备份，可随时重新配置。"
        confirmLabel="切换"
        busy={busy === "switch"}
        onConfirm={() => void switchOfficial()}
      />
    </section>
  );
}
