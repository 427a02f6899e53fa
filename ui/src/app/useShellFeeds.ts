import { useCallback, useEffect, useRef, useState } from "react";
import { api, markPrompted, noOverlayOpen, wasPrompted } from "../api/client";
import { normalizeError } from "../api/errors";
import type { AnnouncementItem, CodexPackage, ReleaseInfo, StatusReport, UpdateInfo } from "../api/types";
import { useApp } from "./context";
import type { PageId } from "./pages";

export const FOCUS_REFRESH_SPACING_MS = 20_000;
export const STATUS_PERIOD_MS = 300_000;
export const LONG_PERIOD_MS = 1_800_000;
export const UPDATE_RECHECK_AGE_MS = 600_000;

function byDateDescending(items: AnnouncementItem[]): AnnouncementItem[] {
  return [...items].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

/**
 * What the shell keeps fresh while it stands: the announcements (with the unread marks, sent once while
 * the page is read), the service status, the Codex release and the local packages, and the update check
 * (on a timer and when the window comes back, opening the update dialog once per version).
 */
export function useShellFeeds(page: PageId, setUpdateOpen: (open: boolean) => void) {
  const { state, setState } = useApp();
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
  const lastAutoCheck = useRef(0);
  const lastFocusRefresh = useRef(Date.now());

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

  const unreadNews = !!announcements?.some((a) => a.isNew && !seen.has(a.id));
  const installPip = update !== null || !!release?.codexIsNewer;

  return {
    announcements, announcementsError, loadAnnouncements, status, statusError, statusLoading, loadStatus, packages, release,
    update, updateSupported, manualUpdateCheck, unreadNews, installPip,
  };
}
