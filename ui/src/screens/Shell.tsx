import {
  Activity, Bell, CircleArrowUp, Download, FileText, House, KeyRound, LayoutGrid, MessageCircle,
  ScrollText, ShoppingBag, Signal, Wallet, type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { api, markPrompted, noOverlayOpen, wasPrompted } from "../api";
import { Spinner } from "../components/basics";
import { useApp } from "../context";
import { demo, type PageId } from "../demo";
import { normalizeError } from "../errors";
import { LINE_LABELS, lineState, lineTooltip } from "../format";
import type { AnnouncementItem, CodexPackage, InstallJob, ReleaseInfo, StatusReport, UpdateInfo } from "../types";
import { useBusy } from "../useBusy";
import { AccountMenu } from "./AccountMenu";
import { ConfigPage } from "./config/ConfigPage";
import { DiagnosePage } from "./diagnose/DiagnosePage";
import { HomeScreen } from "./home/HomeScreen";
import { InstallDialog } from "./install/InstallDialog";
import { InstallPage } from "./install/InstallPage";
import { KeysPage } from "./keys/KeysPage";
import { LogsPage } from "./logs/LogsPage";
import { OneClickDialog } from "./oneclick/OneClickDialog";
import { WalletPage } from "./wallet/WalletPage";
import { AnnouncementsPage } from "./info/AnnouncementsPage";
import { StatusPage } from "./info/StatusPage";
import { MarketPage } from "./info/MarketPage";
import { ShopPage } from "./info/ShopPage";
import { SupportPage } from "./info/SupportPage";
import { UpdateDialog } from "./UpdateDialog";

export const FOCUS_REFRESH_SPACING_MS = 20_000;
export const STATUS_PERIOD_MS = 300_000;
export const LONG_PERIOD_MS = 1_800_000;
export const UPDATE_RECHECK_AGE_MS = 600_000;

interface NavItem {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

const NAV: { group: string | null; items: NavItem[] }[] = [
  {
    group: null,
    items: [
      { id: "home", label: "工作台", icon: House },
      { id: "logs", label: "使用日志", icon: ScrollText },
      { id: "models", label: "模型广场", icon: LayoutGrid },
      { id: "wallet", label: "钱包", icon: Wallet },
      { id: "keys", label: "API 密钥", icon: KeyRound },
    ],
  },
  {
    group: "服务",
    items: [
      { id: "shop", label: "AI 代充", icon: ShoppingBag },
      { id: "status", label: "服务状态", icon: Signal },
      { id: "announcements", label: "公告", icon: Bell },
      { id: "support", label: "客服支持", icon: MessageCircle },
    ],
  },
  {
    group: "工具",
    items: [
      { id: "config", label: "配置与备份", icon: FileText },
      { id: "diagnose", label: "诊断与修复", icon: Activity },
      { id: "install", label: "安装与更新", icon: Download },
    ],
  },
];

const PAGE_LABELS = Object.fromEntries(NAV.flatMap((g) => g.items.map((i) => [i.id, i.label]))) as Record<PageId, string>;

const UPDATE_SCENARIOS = ["update", "update-progress", "update-failed"];
const ONE_CLICK_SCENARIOS = ["setup", "setup-model", "progress", "failed", "done"];

/** Preview only: the install job a scenario opens the install dialog with. */
function demoInstallJob(): InstallJob | null {
  if (["install-progress", "install-failed", "install-done"].includes(demo.open ?? "")) {
    return { kind: "local", pkg: { path: "/demo/ChatGPT.zip", name: "ChatGPT.zip", sizeBytes: 612_000_000, kind: "zip", source: "bundled" } };
  }
  if (demo.open === "download-progress" || demo.open === "download-failed") {
    return {
      kind: "remote",
      remote: { version: "26.1120.41243", file: "Codex-26.1120.41243-mac-arm64.zip", sizeBytes: 664_158_821 },
    };
  }
  return null;
}

function byDateDescending(items: AnnouncementItem[]): AnnouncementItem[] {
  return [...items].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

export function Shell() {
  const { state, setState } = useApp();
  const [page, setPage] = useState<PageId>(demo.page === "claude" ? "home" : demo.page ?? "home");
  const [announcements, setAnnouncements] = useState<AnnouncementItem[] | null>(null);
  const [announcementsError, setAnnouncementsError] = useState<string | null>(null);
  const [seen, setSeen] = useState<ReadonlySet<string>>(() => new Set());
  const [status, setStatus] = useState<StatusReport | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [statusLoading, setStatusLoading] = useState(false);
  const [packages, setPackages] = useState<CodexPackage[]>([]);
  const [release, setRelease] = useState<ReleaseInfo | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updateSupported, setUpdateSupported] = useState(false);
  const [oneClickOpen, setOneClickOpen] = useState(ONE_CLICK_SCENARIOS.includes(demo.open ?? ""));
  const [installJob, setInstallJob] = useState<InstallJob | null>(demoInstallJob);
  const [updateOpen, setUpdateOpen] = useState(UPDATE_SCENARIOS.includes(demo.open ?? ""));
  const lastAutoCheck = useRef(0);
  const lastFocusRefresh = useRef(Date.now());
  const content = useRef<HTMLElement>(null);

  const loadAnnouncements = useCallback((recordError: boolean) => {
    if (recordError) setAnnouncementsError(null);
    api.announcements().then(
      (items) => setAnnouncements(byDateDescending(items)),
      (reason) => {
        if (recordError) setAnnouncementsError(normalizeError(reason).message);
      },
    );
  }, []);

  const loadStatus = useCallback((force: boolean) => {
    setStatusLoading(true);
    api
      .serviceStatus(force)
      .then(
        (report) => {
          setStatus(report);
          setStatusError(null);
        },
        (reason) => setStatusError(normalizeError(reason).message),
      )
      .finally(() => setStatusLoading(false));
  }, []);

  const loadRelease = useCallback(() => {
    api.releaseInfo(false).then(setRelease, () => undefined);
  }, []);

  const runUpdateCheck = useCallback(async (): Promise<UpdateInfo | null> => {
    try {
      const found = await api.checkUpdate();
      setUpdateSupported(true);
      setUpdate(found);
      return found;
    } catch (reason) {
      const error = normalizeError(reason);
      if (error.code === "unsupported") {
        setUpdateSupported(false);
        return null;
      }
      setUpdateSupported(true);
      throw error;
    }
  }, []);

  const autoUpdateCheck = useCallback(() => {
    lastAutoCheck.current = Date.now();
    runUpdateCheck().then(
      (found) => {
        if (found && !wasPrompted(found.version) && noOverlayOpen()) {
          markPrompted(found.version);
          setUpdateOpen(true);
        }
      },
      () => undefined,
    );
  }, [runUpdateCheck]);

  /** The install page's check: opens the dialog whatever else is open. */
  const manualUpdateCheck = useCallback(async () => {
    const found = await runUpdateCheck();
    if (found) {
      markPrompted(found.version);
      setUpdateOpen(true);
    }
    return found;
  }, [runUpdateCheck]);

  // Loads and timers that live as long as the shell.
  useEffect(() => {
    loadAnnouncements(true);
    loadStatus(false);
    autoUpdateCheck();
    const timers = [
      setInterval(() => loadAnnouncements(false), LONG_PERIOD_MS),
      setInterval(() => loadStatus(false), STATUS_PERIOD_MS),
      setInterval(autoUpdateCheck, LONG_PERIOD_MS),
    ];
    return () => timers.forEach(clearInterval);
  }, [loadAnnouncements, loadStatus, autoUpdateCheck]);

  useEffect(() => {
    const onFocus = () => {
      if (Date.now() - lastAutoCheck.current > UPDATE_RECHECK_AGE_MS) autoUpdateCheck();
      if (Date.now() - lastFocusRefresh.current < FOCUS_REFRESH_SPACING_MS) return;
      lastFocusRefresh.current = Date.now();
      api.refreshAccount().then(setState, () => undefined);
      loadStatus(false);
      loadRelease();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [autoUpdateCheck, loadStatus, loadRelease, setState]);

  const installed = state.codex.installed;
  const codexVersion = state.codex.version;
  useEffect(loadRelease, [installed, codexVersion, loadRelease]);
  useEffect(() => {
    if (installed) return;
    api.codexPackages().then(setPackages, () => setPackages([]));
  }, [installed]);

  // Unread marks: sent once while the page is read, cleared when the user comes back.
  useEffect(() => {
    if (!announcements) return;
    if (page === "announcements") {
      const fresh = announcements.filter((a) => a.isNew && !seen.has(a.id)).map((a) => a.id);
      if (fresh.length === 0) return;
      setSeen((s) => new Set([...s, ...fresh]));
      api.markAnnouncementsSeen(fresh).catch(() => undefined);
    } else if (announcements.some((a) => a.isNew && seen.has(a.id))) {
      setAnnouncements(announcements.map((a) => (a.isNew && seen.has(a.id) ? { ...a, isNew: false } : a)));
    }
  }, [page, announcements, seen]);

  useEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
  }, [page]);

  const unreadNews = !!announcements?.some((a) => a.isNew && !seen.has(a.id));
  const installPip = update !== null || !!release?.codexIsNewer;

  return (
    <div className="shell">
      <aside className="sidebar">
        <div className="sidebar-top" data-drag-region="">
          <span className="sidebar-name">Vorn</span>
        </div>
        <nav className="nav" aria-label="导航">
          {NAV.map((group, gi) => (
            <div key={gi} className="nav-group" role="group" aria-label={group.group ?? "主要"}>
              {group.group && <div className="nav-heading" aria-hidden="true">{group.group}</div>}
              {group.items.map((item) => {
                const Icon = item.icon;
                const pip =
                  item.id === "announcements" && unreadNews ? "有新公告" : item.id === "install" && installPip ? "有新版本" : null;
                return (
                  <button
                    key={item.id}
                    type="button"
                    className="nav-item"
                    aria-current={page === item.id ? "page" : undefined}
                    onClick={() => setPage(item.id)}
                  >
                    <Icon size={18} strokeWidth={1.7} aria-hidden="true" />
                    <span>{item.label}</span>
                    {pip && <span className="pip" role="img" aria-label={pip} />}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="sidebar-foot">
          <AccountMenu onWallet={() => setPage("wallet")} />
        </div>
      </aside>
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
            ) : page === "announcements" ? (
              <AnnouncementsPage items={announcements} error={announcementsError} retry={() => loadAnnouncements(true)} />
            ) : (
              <PlaceholderPage title={PAGE_LABELS[page]} />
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
        autoStart={demo.open === "update-progress" || demo.open === "update-failed"}
      />
    </div>
  );
}

function PlaceholderPage({ title }: { title: string }) {
  return (
    <section className="page" aria-label={title}>
      <h1 className="page-title">{title}</h1>
      <p className="page-empty">这一页正在准备中。</p>
    </section>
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
