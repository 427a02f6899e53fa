import { useRef, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { ConfirmDialog } from "../../components/dialog";
import { useApp } from "../../app/context";
import { fileSize } from "../../components/format";
import type { InstallJob, ReleaseInfo, StateSnapshot, UpdateInfo } from "../../api/types";
import { useBusy } from "../../components/useBusy";
import { openMirror } from "../home/mirror";

export interface InstallPageProps {
  release: ReleaseInfo | null;
  update: UpdateInfo | null;
  updateSupported: boolean;
  onCheckUpdate: () => Promise<UpdateInfo | null>;
  onOpenUpdate: () => void;
  onInstall: (job: InstallJob) => void;
}

/** The confirmation a job needs while Codex is installed. */
export function confirmFor(job: InstallJob, state: Pick<StateSnapshot, "codex">, current: boolean) {
  const reinstall = job.kind === "remote" && current;
  const title = reinstall ? "重新安装 Codex？" : job.kind === "remote" ? "更新 Codex？" : "使用此安装包更新 Codex？";
  const text =
    (job.kind === "remote" ? "将先下载安装包并验证官方签名" : "将先验证安装包的官方签名") +
    "，验证通过后替换当前的 Codex。" +
    (state.codex.running ? "安装时会退出正在运行的 Codex，进行中的对话将中断。" : "");
  return { title, text, confirmLabel: reinstall ? "重新安装" : "更新" };
}

function Row({ title, desc, descTitle, actions }: { title: string; desc: ReactNode; descTitle?: string; actions?: ReactNode }) {
  return (
    <div className="row">
      <div className="row-text">
        <div className="row-title">{title}</div>
        <div className="row-desc selectable" title={descTitle}>{desc}</div>
      </div>
      {actions && <div className="row-actions">{actions}</div>}
    </div>
  );
}

export function InstallPage({ release, update, updateSupported, onCheckUpdate, onOpenUpdate, onInstall }: InstallPageProps) {
  const { state, setState, toast } = useApp();
  const { busy, run } = useBusy();
  const [held, setHeld] = useState<InstallJob | null>(null);
  const installed = state.codex.installed;
  const online = state.canInstall ? release?.codex ?? null : null;
  const mirror = state.canInstall ? release?.mirror ?? null : null;
  const newer = installed && !!release?.codexIsNewer;
  const current = installed && !newer;
  const macos = state.platform === "macos";
  const anyBusy = busy !== null;

  const start = (job: InstallJob) => {
    if (installed) setHeld(job);
    else onInstall(job);
  };
  const installedDesc = installed
    ? [state.codex.version ? `版本 ${state.codex.version}` : "", state.codex.path ?? ""].filter(Boolean).join(" · ") || "已安装"
    : "未安装";
  const mirrorOpen = () => {
    if (!mirror) return;
    const opening = openMirror(mirror);
    void run("mirror", async () => toast(await opening, "ok"));
    opening.catch(() => undefined);
  };

  return (
    <section className="page install" aria-label="安装与更新">
      <div className="page-head">
        <h1 className="page-title">安装与更新</h1>
      </div>
      <section className="svc-group" aria-labelledby="install-codex">
        <h2 className="svc-group-head" id="install-codex">Codex 桌面版</h2>
        <div className="card">
          <Row
            title="当前安装"
            desc={installedDesc}
            descTitle={state.codex.path ?? undefined}
            actions={
              <>
                {state.codex.source === "custom" && (
                  <Button variant="ghost" size="sm" busy={busy === "clear"} disabled={anyBusy}
                    onClick={() => run("clear", async () => setState(await api.clearCodexApp()))}>
                    恢复自动查找
                  </Button>
                )}
                <Button size="sm" busy={busy === "choose"} disabled={anyBusy}
                  onClick={() => run("choose", async () => setState(await api.chooseCodexApp()))}>
                  {installed ? "更换位置" : "选择位置"}
                </Button>
              </>
            }
          />
          {online && (
            <Row
              title="在线安装"
              desc={
                <>
                  {newer ? "新版本" : "版本"} <span className="num">{online.version}</span> · {fileSize(online.sizeBytes)} · 国内线路
                  {current && " · 已是最新"}
                </>
              }
              actions={
                (!installed || newer || (current && macos)) && (
                  <Button size="sm" variant={current ? "line" : "solid"} disabled={anyBusy}
                    onClick={() => start({ kind: "remote", remote: online })}>
                    {!installed ? "下载并安装" : newer ? "更新" : "重新安装"}
                  </Button>
                )
              }
            />
          )}
          {state.canInstall && (
            <Row
              title="本地安装包"
              desc="使用已下载的安装包"
              actions={
                <Button size="sm" busy={busy === "pick"} disabled={anyBusy}
                  onClick={() => run("pick", async () => {
                    const pkg = await api.chooseCodexPackage();
                    if (pkg) start({ kind: "local", pkg });
                  })}>
                  选择文件
                </Button>
              }
            />
          )}
          {mirror && (
            <Row
              title="网盘下载"
              desc={`${mirror.label}${mirror.code ? ` · 提取码 ${mirror.code}` : ""}`}
              actions={<Button size="sm" busy={busy === "mirror"} disabled={anyBusy} onClick={mirrorOpen}>打开</Button>}
            />
          )}
          <Row
            title="官方下载页"
            desc="需国际网络"
            actions={
              <Button size="sm" disabled={anyBusy} onClick={() => run("download", () => api.openPage("codexDownload"))}>
                打开
              </Button>
            }
          />
        </div>
      </section>
      <section className="svc-group" aria-labelledby="install-vorn">
        <h2 className="svc-group-head" id="install-vorn">Vorn 客户端</h2>
        <div className="card">
          <Row
            title="当前版本"
            desc={
              <>
                <span className="num">{state.version}</span>
                {update && <> · 新版本 <span className="num">{update.version}</span></>}
              </>
            }
            actions={
              updateSupported &&
              (update ? (
                <Button size="sm" variant="solid" disabled={anyBusy} onClick={onOpenUpdate}>更新</Button>
              ) : (
                <Button size="sm" busy={busy === "check"} disabled={anyBusy}
                  onClick={() => run("check", async () => {
                    if (!(await onCheckUpdate())) toast("已是最新版本", "ok");
                  })}>
                  检查更新
                </Button>
              ))
            }
          />
        </div>
      </section>
      <InstallConfirm held={held} current={current} onCancel={() => setHeld(null)} onInstall={onInstall} />
    </section>
  );
}

/** Asks before a job replaces the installed Codex; the install dialog opens once the question has gone. */
function InstallConfirm({ held, current, onCancel, onInstall }: {
  held: InstallJob | null;
  current: boolean;
  onCancel: () => void;
  onInstall: (job: InstallJob) => void;
}) {
  const { state } = useApp();
  const confirmed = useRef<InstallJob | null>(null);
  const confirm = held ? confirmFor(held, state, current) : null;
  return (
    <ConfirmDialog
      open={held !== null}
      onOpenChange={(open) => !open && onCancel()}
      title={confirm?.title ?? ""}
      text={confirm?.text}
      confirmLabel={confirm?.confirmLabel ?? "更新"}
      onConfirm={() => {
        confirmed.current = held;
        onCancel();
      }}
      onAfterClose={() => {
        // The install dialog opens only once the confirmation has gone.
        const job = confirmed.current;
        confirmed.current = null;
        if (job) onInstall(job);
      }}
    />
  );
}
