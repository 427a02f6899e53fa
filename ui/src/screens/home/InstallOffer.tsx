import { Download, FolderOpen } from "lucide-react";
import type { ReactNode } from "react";
import type { CodexPackage, InstallJob, Mirror, ReleaseInfo } from "../../api/types";
import { useApp } from "../../app/context";
import { Button } from "../../components/basics";
import { fileSize } from "../../components/format";
import { installOffer, packageSourceText } from "./homeRules";
import { Sep } from "./panelParts";
import type { useCodexActions } from "./useCodexActions";

/** What the panel offers while Codex is missing and this system can install it: a package, a download or a mirror. */
export function InstallOffer({ offer, pkg, remote, mirror, mirrorOpened, busy, actions, link, officialLink }: {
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
