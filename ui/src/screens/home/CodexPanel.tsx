import { FolderOpen, Play, RefreshCw } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { CodexPackage, InstallJob, ReleaseInfo, StateSnapshot, StatusReport } from "../../api/types";
import { useApp } from "../../app/context";
import { startView } from "../../app/startView";
import { Button } from "../../components/basics";
import { effortLabel } from "../../components/format";
import { useBusy } from "../../components/useBusy";
import { installOffer, needsRestart, panelState } from "./homeRules";
import { InstallOffer } from "./InstallOffer";
import { AccountCard, KeyHint, Sep } from "./panelParts";
import { useCodexActions } from "./useCodexActions";

export interface CodexPanelProps {
  status: StatusReport | null;
  packages: CodexPackage[];
  release: ReleaseInfo | null;
  onInstall: (job: InstallJob) => void;
  onOneClick: () => void;
  onStatus: () => void;
  onWallet: () => void;
}

export function CodexPanel({ status, packages, release, onInstall, onOneClick, onStatus, onWallet }: CodexPanelProps) {
  const { state } = useApp();
  const { busy, run } = useBusy();
  const [mirrorOpened, setMirrorOpened] = useState(startView().open === "mirror-opened");
  const kind = panelState(state);
  const restart = needsRestart(state);
  const anyBusy = busy !== null;
  const remote = release?.codex ?? null;
  const mirror = release?.mirror ?? null;
  const pkg = packages[0] ?? null;

  const { launch, chooseApp, recheck, pick, officialSite, mirrorDownload, copyCode } = useCodexActions({
    run, restart, kind, remote, mirror, onInstall, setMirrorOpened,
  });

  const alerts: ReactNode[] = [];
  let title: string;
  let sub: ReactNode = null;
  let buttons: ReactNode = null;
  let extra: ReactNode = null;
  let notes: ReactNode = null;
  let body: ReactNode = null;
  const link = (label: string, onClick: () => void) => (
    <button type="button" className="link" disabled={anyBusy} onClick={onClick}>
      {label}
    </button>
  );
  const officialLink = (
    <>
      {link("前往官网下载", officialSite)}
      <span className="muted">（需国际网络）</span>
    </>
  );

  if (kind === "nocodex" && !state.canInstall) {
    title = "未找到 Codex";
    sub = "请先安装官方 Codex 桌面版";
    buttons = (
      <>
        <Button variant="solid" size="lg" icon={<RefreshCw size={16} aria-hidden="true" />} busy={busy === "recheck"} disabled={anyBusy} onClick={recheck}>
          重新检查
        </Button>
        <Button size="lg" icon={<FolderOpen size={16} aria-hidden="true" />} busy={busy === "choose"} disabled={anyBusy} onClick={chooseApp}>
          已安装？选择位置
        </Button>
      </>
    );
    extra = <p className="home-links">{officialLink}</p>;
  } else if (kind === "nocodex") {
    title = "尚未安装 Codex";
    body = (
      <InstallOffer
        offer={installOffer(packages, release)}
        pkg={pkg}
        remote={remote}
        mirror={mirror}
        mirrorOpened={mirrorOpened}
        busy={busy}
        actions={{ chooseApp, pick, mirrorDownload, copyCode, onInstall }}
        link={link}
        officialLink={officialLink}
      />
    );
  } else if (kind === "unconfigured") {
    title = "尚未配置";
    sub = "选择分组和模型后即可使用";
    buttons = (
      <Button variant="solid" size="lg" disabled={anyBusy} onClick={onOneClick}>
        一键配置
      </Button>
    );
  } else {
    title = "Codex 已就绪";
    sub = <ReadySummary />;
    buttons = (
      <>
        <Button
          variant="solid"
          size="lg"
          icon={restart ? <RefreshCw size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          busy={busy === "launch"}
          busyLabel={restart ? "正在重启…" : "正在启动…"}
          onClick={launch}
        >
          {restart ? "重启 Codex" : "启动 Codex"}
        </Button>
        <Button size="lg" disabled={busy === "launch"} onClick={onOneClick}>
          一键配置
        </Button>
      </>
    );
    notes = <ReadyNotes restart={restart} />;
  }
  if (!state.line.ok && state.line.message) {
    alerts.push(
      <p key="line" className="home-alert selectable" role="alert">
        {state.line.message}
      </p>,
    );
  }

  return (
    <div className="codex-panel">
      <h2 className="home-title">{title}</h2>
      {body ?? (
        <>
          <p className="home-sub">{sub}</p>
          <div className="home-cta">{buttons}</div>
          {extra}
        </>
      )}
      {notes}
      {alerts}
      <AccountCard
        status={status}
        onStatus={onStatus}
        onWallet={onWallet}
        rows={[
          ["密钥", state.config.keyHint ? <KeyHint hint={state.config.keyHint} /> : <span className="muted">未创建</span>],
        ]}
        tail={codexRows(state)}
      />
    </div>
  );
}

/** The ready panel's line under its title: model, reasoning effort and group. */
function ReadySummary() {
  const { state } = useApp();
  const effort = effortLabel(state.config.effort);
  return (
    <>
      <span className="mono">{state.config.model}</span>
      {effort && (
        <>
          <Sep />
          {effort}
        </>
      )}
      {state.config.group && (
        <>
          <Sep />
          {state.config.group}
        </>
      )}
    </>
  );
}

/** The card's rows about Codex itself: the desktop app and the interface language. */
function codexRows(state: StateSnapshot): [string, ReactNode][] {
  return [
    [
      "Codex 桌面版",
      state.codex.installed ? (
        `${state.codex.version ? `${state.codex.version} · ` : ""}${state.codex.running ? "运行中" : "已安装"}`
      ) : (
        <span className="muted">未安装</span>
      ),
    ],
    ["界面语言", state.config.managed ? (state.config.chinese ? "简体中文" : "默认") : <span className="muted">未配置</span>],
  ];
}

/** What the ready panel says under its buttons: a pending restart, another account's key, the bridge. */
function ReadyNotes({ restart }: { restart: boolean }) {
  const { state } = useApp();
  return [
    restart && <p key="restart" className="home-note">配置已更新，重启 Codex 后生效</p>,
    state.config.otherAccount && <p key="other" className="home-note">当前配置使用的是其他账号的密钥，重新一键配置后改用本账号</p>,
    state.config.viaBridge && state.config.bridgeRunning && (
      <p key="bridge" className="home-note">本机转换运行中，使用 Codex 时请保持 Vorn 运行</p>
    ),
    state.config.viaBridge && !state.config.bridgeRunning && (
      <p key="bridge-down" className="home-alert selectable" role="alert">本机转换未运行，请重新打开 Vorn</p>
    ),
    state.config.modelUnsupported && (
      <p key="unsupported" className="home-alert selectable" role="alert">当前模型需通过本机转换使用，请重新一键配置</p>
    ),
  ];
}
