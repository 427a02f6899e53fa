// The front end's one way to the native side: a method per command, every
// failure normalised, the session resync and the event subscriptions.
import { normalizeError } from "./errors";
import { CHANNEL_MISSING_MESSAGE, desktopIpc, previewAllowed, type Unlisten } from "./ipc";
import { createResync } from "./resync";
import { subscribeWith } from "./subscription";
import type {
  AnnouncementItem, CodexPackage, DownloadProgress, InstallResult, LaunchResult, LoginOutcome,
  NormalizedError, ReleaseInfo, StateSnapshot, StatusReport, StepProgress, UpdateInfo, UpdateProgress,
} from "./types";
import type {
  ClaudeSetupResult, ClaudeStatus, DiagnoseItem, GroupInfo, ModelEntry, OneClickInput, OneClickResult,
} from "./types";
import type {
  ApiKeyInput, ApiKeyRow, CurrencyDisplay, KeyModel, LogPage, LogQuery, TopupInfo, TopupRecord, UsageSummary,
} from "./accountTypes";
import type { CommunityLink, MarketAnswer, ShopCatalog } from "./infoTypes";


export interface Api {
  getState(): Promise<StateSnapshot>;
  login(username: string, password: string): Promise<LoginOutcome>;
  login2fa(code: string): Promise<LoginOutcome>;
  logout(): Promise<null>;
  refreshAccount(): Promise<StateSnapshot>;
  listGroups(): Promise<GroupInfo[]>;
  listModels(group: string): Promise<ModelEntry[]>;
  oneClick(input: OneClickInput): Promise<OneClickResult>;
  launchCodex(restart?: boolean): Promise<LaunchResult>;
  serviceStatus(force?: boolean): Promise<StatusReport>;
  switchOfficial(): Promise<{ backupDir: string | null }>;
  openConfigFile(): Promise<null>;
  openBackups(): Promise<null>;
  openLogs(): Promise<null>;
  openPage(kind: string): Promise<null>;
  chooseCodexApp(): Promise<StateSnapshot>;
  clearCodexApp(): Promise<StateSnapshot>;
  codexPackages(): Promise<CodexPackage[]>;
  releaseInfo(force?: boolean): Promise<ReleaseInfo>;
  downloadCodex(): Promise<CodexPackage>;
  cancelDownload(): Promise<null>;
  checkUpdate(): Promise<UpdateInfo | null>;
  /** Nothing comes back on success: the program ends and starts again as the new version. */
  installUpdate(): Promise<null>;
  chooseCodexPackage(): Promise<CodexPackage | null>;
  installCodex(path: string): Promise<InstallResult>;
  diagnose(): Promise<DiagnoseItem[]>;
  announcements(): Promise<AnnouncementItem[]>;
  markAnnouncementsSeen(ids: string[]): Promise<null>;
  market(): Promise<MarketAnswer>;
  topupInfo(): Promise<TopupInfo>;
  topupQuote(amount: number): Promise<string>;
  topupPay(amount: number, method: string): Promise<{ money: string; opened: boolean }>;
  redeemCode(code: string): Promise<{ added: string }>;
  topupRecords(): Promise<TopupRecord[]>;
  usage(todayStart: number): Promise<UsageSummary>;
  usageLogs(query: LogQuery): Promise<LogPage>;
  apiKeys(): Promise<ApiKeyRow[]>;
  apiKeyCreate(input: ApiKeyInput): Promise<number>;
  apiKeyUpdate(id: number, input: ApiKeyInput): Promise<null>;
  apiKeyModels(group: string): Promise<KeyModel[]>;
  currency(): Promise<CurrencyDisplay>;
  apiKeySetEnabled(id: number, enabled: boolean): Promise<null>;
  apiKeyDelete(id: number): Promise<null>;
  apiKeyReveal(id: number): Promise<string>;
  communities(): Promise<CommunityLink[]>;
  openCommunity(url: string): Promise<boolean>;
  shop(force?: boolean): Promise<ShopCatalog>;
  openShop(slug?: string | null): Promise<boolean>;
  claudeStatus(): Promise<ClaudeStatus>;
  claudeModels(group: string): Promise<ModelEntry[]>;
  claudeSetup(group: string, model: string): Promise<ClaudeSetupResult>;
  claudeRemove(): Promise<boolean>;
}

export type MethodName = keyof Api;

/** Method → [command, argument keys in the order of the method's arguments]. */
export const COMMANDS: { readonly [M in MethodName]: readonly [string, ...string[]] } = {
  getState: ["get_state"],
  login: ["login", "username", "password"],
  login2fa: ["login_2fa", "code"],
  logout: ["logout"],
  refreshAccount: ["refresh_account"],
  listGroups: ["list_groups"],
  listModels: ["list_models", "group"],
  oneClick: ["one_click", "input"],
  launchCodex: ["launch_codex", "restart"],
  serviceStatus: ["service_status", "force"],
  switchOfficial: ["switch_official"],
  openConfigFile: ["open_config_file"],
  openBackups: ["open_backups"],
  openLogs: ["open_logs"],
  openPage: ["open_page", "kind"],
  chooseCodexApp: ["choose_codex_app"],
  clearCodexApp: ["clear_codex_app"],
  codexPackages: ["codex_packages"],
  releaseInfo: ["release_info", "force"],
  downloadCodex: ["download_codex"],
  cancelDownload: ["cancel_download"],
  checkUpdate: ["check_update"],
  installUpdate: ["install_update"],
  chooseCodexPackage: ["choose_codex_package"],
  installCodex: ["install_codex", "path"],
  diagnose: ["diagnose"],
  announcements: ["announcements"],
  markAnnouncementsSeen: ["mark_announcements_seen", "ids"],
  market: ["market"],
  topupInfo: ["topup_info"],
  topupQuote: ["topup_quote", "amount"],
  topupPay: ["topup_pay", "amount", "method"],
  redeemCode: ["redeem_code", "code"],
  topupRecords: ["topup_records"],
  usage: ["usage", "todayStart"],
  usageLogs: ["usage_logs", "query"],
  apiKeys: ["api_keys"],
  apiKeyCreate: ["api_key_create", "input"],
  apiKeyUpdate: ["api_key_update", "id", "input"],
  apiKeyModels: ["api_key_models", "group"],
  currency: ["currency"],
  apiKeySetEnabled: ["api_key_set_enabled", "id", "enabled"],
  apiKeyDelete: ["api_key_delete", "id"],
  apiKeyReveal: ["api_key_reveal", "id"],
  communities: ["communities"],
  openCommunity: ["open_community", "url"],
  shop: ["shop", "force"],
  openShop: ["open_shop", "slug"],
  claudeStatus: ["claude_status"],
  claudeModels: ["claude_models", "group"],
  claudeSetup: ["claude_setup", "group", "model"],
  claudeRemove: ["claude_remove"],
};

/** Methods whose single flag argument is sent as false when left out. */
const FLAG_DEFAULTS_FALSE: ReadonlySet<MethodName> = new Set<MethodName>([
  "launchCodex", "serviceStatus", "releaseInfo", "shop",
]);

/** Commands whose own "unauthorized"/"need_login" answers must not start a resync. */
const NO_RESYNC: ReadonlySet<string> = new Set(["get_state", "login", "login_2fa", "logout"]);

export function buildArgs(method: MethodName, values: readonly unknown[]): Record<string, unknown> {
  const [, ...keys] = COMMANDS[method];
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    let value = values[i];
    if (value === undefined && FLAG_DEFAULTS_FALSE.has(method)) value = false;
    if (value !== undefined) args[key] = value;
  });
  return args;
}

// ---- preview module --------------------------------------------------------

export interface PreviewModule {
  mockApi: Partial<Record<MethodName, (...args: never[]) => Promise<unknown>>>;
  mockListen(event: string, handler: (payload: unknown) => void): Unlisten;
}

/**
 * The page's boot hands the client a loader for the preview answers; the client never names the preview
 * module itself, so the module stays a chunk of its own that loads only outside the window, on first use.
 */
let previewLoader: (() => Promise<PreviewModule>) | null = null;
let previewLoad: Promise<PreviewModule> | null = null;

export function connectPreview(load: () => Promise<PreviewModule>): void {
  previewLoader = load;
}

function loadPreview(): Promise<PreviewModule> {
  if (!previewLoad) {
    previewLoad = previewLoader
      ? previewLoader()
      : Promise.reject({ message: CHANNEL_MISSING_MESSAGE, code: null } satisfies NormalizedError);
  }
  return previewLoad;
}

function channelMissing(): Promise<never> {
  return Promise.reject({ message: CHANNEL_MISSING_MESSAGE, code: null } satisfies NormalizedError);
}

// ---- state listeners and the session resync --------------------------------

const stateListeners = new Set<(state: StateSnapshot) => void>();

/** Calls a command directly, without normalising or resync (the self-test and the resync use it). */
export function rawInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const ipc = desktopIpc();
  if (!ipc) return channelMissing();
  try {
    return Promise.resolve(ipc.invoke(command, args ?? {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

const resync = createResync<StateSnapshot>(
  () => Date.now(),
  () => rawInvoke("get_state") as Promise<StateSnapshot>,
  (state) => stateListeners.forEach((listener) => listener(state)),
);

/** The command wrapper used inside the window. */
export async function callCommand(command: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await rawInvoke(command, args);
  } catch (reason) {
    const error = normalizeError(reason);
    if ((error.code === "unauthorized" || error.code === "need_login") && !NO_RESYNC.has(command)) {
      resync();
    }
    throw error;
  }
}

async function callPreview(method: MethodName, values: unknown[]): Promise<unknown> {
  const module = await loadPreview();
  const impl = module.mockApi[method];
  if (!impl) throw { message: "预览里还没有这个功能。", code: "unsupported" } satisfies NormalizedError;
  try {
    return await (impl as (...args: unknown[]) => Promise<unknown>)(...values);
  } catch (reason) {
    throw normalizeError(reason);
  }
}

function callMethod(method: MethodName, values: unknown[]): Promise<unknown> {
  if (desktopIpc()) return callCommand(COMMANDS[method][0], buildArgs(method, values));
  if (!previewAllowed()) return channelMissing();
  return callPreview(method, values);
}

export const api: Api = Object.fromEntries(
  (Object.keys(COMMANDS) as MethodName[]).map((method) => [
    method,
    (...values: unknown[]) => callMethod(method, values),
  ]),
) as unknown as Api;

// ---- events ----------------------------------------------------------------

function listenTo<T>(event: string, handler: (payload: T) => void): Unlisten {
  const receive = (payload: unknown) => handler(payload as T);
  return subscribeWith(() => {
    const ipc = desktopIpc();
    if (ipc) return ipc.listen(event, receive);
    if (!previewAllowed()) return Promise.reject(new Error("no channel"));
    return loadPreview().then((m) => m.mockListen(event, receive));
  });
}

export function onStateChanged(handler: (state: StateSnapshot) => void): Unlisten {
  stateListeners.add(handler);
  const unlisten = listenTo("state-changed", handler);
  return () => {
    stateListeners.delete(handler);
    unlisten();
  };
}

export const onInstallProgress = (h: (p: StepProgress) => void) => listenTo("install-progress", h);
export const onDownloadProgress = (h: (p: DownloadProgress) => void) => listenTo("download-progress", h);
export const onUpdateProgress = (h: (p: UpdateProgress) => void) => listenTo("update-progress", h);
export const onProvisionProgress = (h: (p: StepProgress) => void) => listenTo("provision-progress", h);

// ---- update prompt and overlays --------------------------------------------

const promptedUpdates = new Set<string>();
export const wasPrompted = (version: string) => promptedUpdates.has(version);
export const markPrompted = (version: string) => void promptedUpdates.add(version);

/** True when no dialog and no menu is open on the page. */
export function noOverlayOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="menu"]') === null;
}
