// The preview scenario, read once from the page address when the page is not
// inside the application's window. Inside the window every field keeps a fixed
// value that changes nothing.
import { isDesktop, pageServedByApp } from "../api/ipc";
import type { PageId } from "../app/pages";
import type { StartView } from "../app/startView";

export type DemoState =
  | "signedout" | "need2fa" | "nocodex" | "unconfigured" | "ready"
  | "restart" | "zero" | "linefail" | "error";


export interface DemoConfig {
  state: DemoState;
  open: string | null;
  page: PageId | "claude" | null;
  tool: string | null;
  chrome: boolean;
  scheme: "dark" | "light" | null;
  sandbox: boolean;
  noNews: boolean;
  still: boolean;
  noPkg: boolean;
  mirror: "on" | "none" | "nocode";
  noRemote: boolean;
  update: "none" | "available" | "unsupported";
  platform: "windows" | "macos";
  topup: "on" | "off" | "empty";
  noGroup: boolean;
  noKeys: boolean;
  codexLatest: boolean;
  claude: string | null;
}

const DEMO_STATES: readonly DemoState[] = [
  "signedout", "need2fa", "nocodex", "unconfigured", "ready", "restart", "zero", "linefail", "error",
];

const PAGE_SWITCHES: readonly (PageId | "claude")[] = [
  "home", "claude", "logs", "models", "wallet", "keys", "shop", "status",
  "announcements", "support", "config", "diagnose", "install",
];

export const INSIDE_WINDOW: DemoConfig = {
  state: "ready", open: null, page: null, tool: null, chrome: false, scheme: null,
  sandbox: false, noNews: false, still: false, noPkg: false, mirror: "none", noRemote: true,
  update: "unsupported", platform: "macos", topup: "on", noGroup: false, noKeys: false,
  codexLatest: false, claude: null,
};

function pick<T extends string>(value: string | null, allowed: readonly T[]): T | null {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}

export function parseDemoConfig(search: string): DemoConfig {
  const q = new URLSearchParams(search);
  const get = (key: string) => q.get(key);
  const mirror = get("mirror");
  const update = get("update");
  const topup = get("topup");
  return {
    state: pick(get("demo"), DEMO_STATES) ?? "ready",
    open: get("open"),
    page: pick(get("page"), PAGE_SWITCHES),
    tool: get("tool"),
    chrome: get("chrome") === "1",
    scheme: pick(get("scheme"), ["dark", "light"] as const),
    sandbox: get("sandbox") === "1",
    noNews: get("news") === "none",
    still: get("still") === "1",
    noPkg: get("pkg") === "none",
    mirror: mirror === "none" || mirror === "nocode" ? mirror : "on",
    noRemote: get("remote") === "none",
    update: update === "available" || update === "unsupported" ? update : "none",
    platform: get("platform") === "windows" ? "windows" : "macos",
    topup: topup === "off" || topup === "empty" ? topup : "on",
    noGroup: get("group") === "none",
    noKeys: get("keys") === "none",
    codexLatest: get("codex") === "latest",
    claude: get("claude"),
  };
}

function buildDemoConfig(): DemoConfig {
  if (typeof window === "undefined" || isDesktop() || pageServedByApp()) return { ...INSIDE_WINDOW };
  return parseDemoConfig(window.location.search);
}

export const demo: DemoConfig = buildDemoConfig();

/** A sample account that the preview's login always refuses. */
export const REFUSED_LOGIN = { username: "demo@vorn.example", password: "wrong-password" };

const ONE_CLICK_RUNS = ["progress", "failed", "done"];
const OPENINGS = ["switch-confirm", "claude-setup", "mirror-opened", "launch", "account-menu"] as const;

/** The scene a preview address asks for, as the window's start view. */
export function demoStartView(config: DemoConfig): StartView {
  const open = config.open ?? "";
  const installJob: StartView["installJob"] =
    ["install-progress", "install-failed", "install-done"].includes(open)
      ? { kind: "local", pkg: { path: "/demo/ChatGPT.zip", name: "ChatGPT.zip", sizeBytes: 612_000_000, kind: "zip", source: "bundled" } }
      : open === "download-progress" || open === "download-failed"
        ? { kind: "remote", remote: { version: "26.1120.41243", file: "Codex-26.1120.41243-mac-arm64.zip", sizeBytes: 664_158_821 } }
        : null;
  return {
    page: config.page === "claude" ? "home" : config.page,
    tool: config.page === "claude" || config.tool === "claude" ? "claude" : null,
    twoFactor: config.state === "need2fa",
    loginAttempt: open === "login-error" ? REFUSED_LOGIN : null,
    oneClick: open === "setup" ? "open" : open === "setup-model" ? "model-list" : ONE_CLICK_RUNS.includes(open) ? "run" : null,
    update: open === "update" ? "open" : open === "update-progress" || open === "update-failed" ? "run" : null,
    installJob,
    payWait: open === "pay-waiting"
      ? { amount: 100, money: "95.00", since: 0, before: null, seen: null, opened: true, sample: true }
      : null,
    open: open === "run" ? "diagnose" : (OPENINGS as readonly string[]).includes(open) ? (open as StartView["open"]) : null,
    fakeChrome: config.chrome,
  };
}
