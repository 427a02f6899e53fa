import { ChevronRight, Download, FolderOpen, Play, RefreshCw } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Button } from "../../components/basics";
import { useApp } from "../../app/context";
import { clockTime, effortLabel, fileSize, shortDuration } from "../../components/format";
import type { CodexPackage, InstallJob, Mirror, ReleaseInfo, StatusReport } from "../../api/types";
import { useBusy } from "../../components/useBusy";
import { installOffer, needsRestart, packageSourceText, panelState, statusRow } from "./homeRules";
import { startView } from "../../app/startView";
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

const Sep = () => <span className="sep"> · </span>;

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
    const effort = effortLabel(state.config.effort);
    sub = (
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
        tail={[
          [
            "Codex 桌面版",
            state.codex.installed ? (
              `${state.codex.version ? `${state.codex.version} · ` : ""}${state.codex.running ? "运行中" : "已安装"}`
            ) : (
              <span className="muted">未安装</span>
            ),
          ],
          [
            "界面语言",
            state.config.managed ? (state.config.chinese ? "简体中文" : "默认") : <span className="muted">未配置</span>,
          ],
        ]}
      />
    </div>
  );
}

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

function AccountCard({ status, onStatus, onWallet, rows, tail }: {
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

/** What the panel offers while Codex is missing and this system can install it: a package, a download or a mirror. */
function InstallOffer({ offer, pkg, remote, mirror, mirrorOpened, busy, actions, link, officialLink }: {
  offer: ReturnType<typeof installOffer>;
  pkg: CodexPackage | null;
  remote: ReleaseInfo["codex"];
  mirror: Mirror | null;
  mirrorOpened: boolean;
  busy: string | null;
  actions: Pick<ReturnType<typeof useCodexActions>, "chooseApp" | "pick" | "mirrorDownload" | "copyCode"> & {
    onInstall: (job: InstallJob) => void;
  };
  link: (label: string, onClick: () => void) => ReactNode;
  officialLink: ReactNode;
}) {
  const { state } = useApp();
  const { chooseApp, pick, mirrorDownload, copyCode, onInstall } = actions;
  const anyBusy = busy !== null;
  let sub: ReactNode;
  let buttons: ReactNode;
  const dl = <Download size={16} aria-hidden="true" />;
  const folder = <FolderOpen size={16} aria-hidden="true" />;
  if (offer.kind === "local") {
    sub = (
      <>
        {packageSourceText(offer.pkg.source)} <span className="mono">{offer.pkg.name}</span>
        <Sep />
        {fileSize(offer.pkg.sizeBytes)}
      </>
    );
    buttons = (
      <>
        <Button variant="solid" size="lg" icon={dl} disabled={anyBusy} onClick={() => onInstall({ kind: "local", pkg: offer.pkg })}>
          安装 Codex
        </Button>
        <Button size="lg" busy={busy === "pick"} disabled={anyBusy} onClick={pick}>
          选择其他安装包
        </Button>
      </>
    );
  } else if (offer.kind === "remote") {
    sub = (
      <>
        自动下载、验证并安装
        <Sep />
        {fileSize(offer.remote.sizeBytes)}
      </>
    );
    buttons = (
      <>
        <Button variant="solid" size="lg" icon={dl} disabled={anyBusy} onClick={() => onInstall({ kind: "remote", remote: offer.remote })}>
          下载并安装
        </Button>
        {state.platform !== "windows" && (
          <Button size="lg" busy={busy === "pick"} disabled={anyBusy} onClick={pick}>
            选择安装包
          </Button>
        )}
      </>
    );
  } else if (offer.kind === "mirror") {
    sub = mirrorOpened ? "下载完成后，点击“选择安装包”" : `请先从${offer.mirror.label}下载安装包`;
    buttons = (
      <>
        <Button variant={mirrorOpened ? "line" : "solid"} size="lg" icon={dl} busy={busy === "mirror"} disabled={anyBusy} onClick={mirrorDownload}>
          下载安装包
        </Button>
        <Button variant={mirrorOpened ? "solid" : "line"} size="lg" icon={folder} busy={busy === "pick"} disabled={anyBusy} onClick={pick}>
          选择安装包
        </Button>
      </>
    );
  } else {
    sub = "选择 Codex 安装包后自动安装";
    buttons = (
      <>
        <Button variant="solid" size="lg" icon={folder} busy={busy === "pick"} disabled={anyBusy} onClick={pick}>
          选择安装包
        </Button>
        <Button size="lg" busy={busy === "choose"} disabled={anyBusy} onClick={chooseApp}>
          已安装？选择位置
        </Button>
      </>
    );
  }
  const codeLine = !pkg && !remote && mirror?.code && (
    <p className="home-code">
      提取码 <span className="mono selectable">{mirror.code}</span>{" "}
      <button type="button" className="link" onClick={() => void copyCode()}>
        复制
      </button>
    </p>
  );
  const extra = (
    <>
      {codeLine}
      <p className="home-links">
        {!pkg && remote && mirror && (
          <>
            {link(`${mirror.label}下载`, mirrorDownload)}
            <Sep />
          </>
        )}
        {(pkg || remote || mirror) && (
          <>
            {link("已安装？选择位置", chooseApp)}
            <Sep />
          </>
        )}
        {officialLink}
      </p>
    </>
  );
  return (
    <>
      <p className="home-sub">{sub}</p>
      <div className="home-cta">{buttons}</div>
      {extra}
    </>
  );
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
