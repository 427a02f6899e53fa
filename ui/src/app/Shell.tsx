import { CircleArrowUp } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { Spinner } from "../components/basics";
import { useApp } from "./context";
import type { PageId } from "./pages";
import { LINE_LABELS, lineState, lineTooltip } from "../components/format";
import type { InstallJob } from "../api/types";
import { useBusy } from "../components/useBusy";
import { Sidebar } from "./Sidebar";
import { useShellFeeds } from "./useShellFeeds";
import { ConfigPage } from "../screens/config/ConfigPage";
import { DiagnosePage } from "../screens/diagnose/DiagnosePage";
import { HomeScreen } from "../screens/home/HomeScreen";
import { InstallDialog } from "../screens/install/InstallDialog";
import { InstallPage } from "../screens/install/InstallPage";
import { KeysPage } from "../screens/keys/KeysPage";
import { LogsPage } from "../screens/logs/LogsPage";
import { OneClickDialog } from "../screens/oneclick/OneClickDialog";
import { WalletPage } from "../screens/wallet/WalletPage";
import { AnnouncementsPage } from "../screens/info/AnnouncementsPage";
import { StatusPage } from "../screens/info/StatusPage";
import { MarketPage } from "../screens/info/MarketPage";
import { ShopPage } from "../screens/info/ShopPage";
import { SupportPage } from "../screens/info/SupportPage";
import { UpdateDialog } from "../screens/install/UpdateDialog";
import { startView } from "./startView";


export function Shell() {
  const { state } = useApp();
  const [page, setPage] = useState<PageId>(startView().page ?? "home");
  const [oneClickOpen, setOneClickOpen] = useState(startView().oneClick !== null);
  const [installJob, setInstallJob] = useState<InstallJob | null>(startView().installJob);
  const [updateOpen, setUpdateOpen] = useState(startView().update !== null);
  const {
    announcements, announcementsError, loadAnnouncements, status, statusError, statusLoading, loadStatus, packages, release,
    update, updateSupported, manualUpdateCheck, unreadNews, installPip,
  } = useShellFeeds(page, setUpdateOpen);
  const content = useRef<HTMLElement>(null);

  useEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
  }, [page]);

  return (
    <div className="shell">
      <Sidebar page={page} setPage={setPage} unreadNews={unreadNews} installPip={installPip} />
      <div className="main">
        <header className="topbar" data-drag-region="">
          {state.sandbox && <span className="tag">沙盒</span>}
          {update && (
            <button type="button" className="chip" title={`Vorn ${update.version}`} onClick={() => setUpdateOpen(true)}>
              <CircleArrowUp size={14} aria-hidden="true" />
              有新版本
            </button>
          )}
          <LineChip />
        </header>
        <main className="content" ref={content}>
          <div key={page} className="page-enter">
            {page === "home" ? (
              <HomeScreen
                news={announcements?.[0] ?? null}
                status={status}
                packages={packages}
                release={release}
                onInstall={setInstallJob}
                onOneClick={() => setOneClickOpen(true)}
                onNews={() => setPage("announcements")}
                onStatus={() => setPage("status")}
                onWallet={() => setPage("wallet")}
              />
            ) : page === "config" ? (
              <ConfigPage />
            ) : page === "diagnose" ? (
              <DiagnosePage onOneClick={() => setOneClickOpen(true)} />
            ) : page === "install" ? (
              <InstallPage
                release={release}
                update={update}
                updateSupported={updateSupported}
                onCheckUpdate={manualUpdateCheck}
                onOpenUpdate={() => setUpdateOpen(true)}
                onInstall={setInstallJob}
              />
            ) : page === "keys" ? (
              <KeysPage />
            ) : page === "logs" ? (
              <LogsPage />
            ) : page === "wallet" ? (
              <WalletPage />
            ) : page === "support" ? (
              <SupportPage />
            ) : page === "shop" ? (
              <ShopPage />
            ) : page === "models" ? (
              <MarketPage />
            ) : page === "status" ? (
              <StatusPage report={status} error={statusError} loading={statusLoading} refresh={() => loadStatus(true)} />
            ) : (
              <AnnouncementsPage items={announcements} error={announcementsError} retry={() => loadAnnouncements(true)} />
            )}
          </div>
        </main>
      </div>
      <OneClickDialog open={oneClickOpen} onOpenChange={setOneClickOpen} />
      <InstallDialog
        job={installJob}
        mirror={release?.mirror ?? null}
        onClose={() => setInstallJob(null)}
        onOneClick={() => setOneClickOpen(true)}
      />
      <UpdateDialog
        update={update}
        open={updateOpen}
        onOpenChange={setUpdateOpen}
        autoStart={startView().update === "run"}
      />
    </div>
  );
}

export function LineChip() {
  const { state, setState } = useApp();
  const { busy, run } = useBusy();
  const kind = lineState(state.line);
  const refreshing = busy === "refresh";
  return (
    <button
      type="button"
      className="chip line-chip"
      data-line={kind}
      title={lineTooltip(state.line)}
      disabled={refreshing}
      onClick={() => run("refresh", async () => setState(await api.refreshAccount()))}
    >
      {refreshing ? <Spinner size={11} /> : <span className="dot" aria-hidden="true" />}
      {LINE_LABELS[kind]}
    </button>
  );
}
