// Shapes the native side sends to the window (camelCase keys).

export type Effort = "low" | "medium" | "high" | "xhigh";

export interface Account {
  id: number;
  username: string;
  displayName: string;
  emailMasked: string | null;
  group: string;
  balanceText: string;
  balance: number;
  syncedAt: number;
}

export interface SiteInfo {
  systemName: string;
  origin: string;
  docsUrl: string | null;
  registerEnabled: boolean;
}

export interface CodexInfo {
  installed: boolean;
  path: string | null;
  version: string | null;
  running: boolean;
  needsRestart: boolean;
  source: null | "custom" | "auto";
}

export interface ConfigInfo {
  managed: boolean;
  group: string | null;
  model: string | null;
  effort: Effort | null;
  chinese: boolean;
  keyHint: string | null;
  configPath: string;
  appliedAt: number | null;
  backupDir: string | null;
  otherAccount: boolean;
  modelUnsupported: boolean;
  viaBridge: boolean;
  bridgeRunning: boolean;
}

export interface LineInfo {
  ok: boolean;
  latencyMs: number | null;
  message: string | null;
}

export interface Prefs {
  group: string | null;
  model: string | null;
  effort: Effort | null;
  chinese: boolean;
}

export interface StateSnapshot {
  version: string;
  platform: string;
  canInstall: boolean;
  sandbox: boolean;
  loggedIn: boolean;
  account: Account | null;
  site: SiteInfo | null;
  codex: CodexInfo;
  config: ConfigInfo;
  line: LineInfo;
  prefs: Prefs;
  lastUsername: string | null;
}

export interface LoginOutcome {
  kind: "need2fa" | "ok";
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

export interface UpdateProgress {
  phase: "downloading" | "installing";
  received: number;
  total: number | null;
}

export interface StepProgress {
  step: string;
  state: "doing" | "done" | "fail";
  note: string;
}

export interface DownloadProgress {
  received: number;
  total: number | null;
}

export interface AnnouncementItem {
  id: string;
  date: string;
  content: string;
  extra: string | null;
  kind: "ongoing" | "success" | "warning" | "error" | "default";
  isNew: boolean;
}

export interface CodexPackage {
  path: string;
  name: string;
  sizeBytes: number;
  kind: string;
  source: "bundled" | "nearby" | "picked" | "downloaded";
}

export interface ReleaseInfo {
  codex: { version: string; file: string; sizeBytes: number } | null;
  codexIsNewer: boolean;
  mirror: { label: string; code: string | null } | null;
}

export interface StatusPoint {
  status: string;
  label: string;
  latencyMs: number | null;
  checkedAt: string | null;
}

export interface StatusModel {
  id: string;
  status: string;
  label: string;
  latencyMs: number | null;
  checkedAt: string | null;
  history: StatusPoint[];
  uptime: number | null;
  [key: string]: unknown;
}

export interface StatusReport {
  overallStatus: string;
  overallLabel: string;
  overallMessage: string;
  generatedAt: string | null;
  groups: { id?: string; name: string; models: StatusModel[] }[];
  models: StatusModel[];
  fetchedAt: number;
}

export interface InstallResult {
  version: string;
  path: string;
  replacedVersion: string | null;
}

export interface LaunchResult {
  started: boolean;
  message: string;
}

/** The error shape every failed call reaches a screen in. */
export interface NormalizedError {
  message: string;
  code: string | null;
}

/** A model as the model picker reads it (list_models and claude_models). */
export interface ModelEntry {
  id: string;
  vendor: string;
  hint?: string | null;
  recommended: boolean;
  preferred: boolean;
  native?: boolean;
  bridge?: boolean;
}

export interface GroupInfo {
  name: string;
  desc: string;
}

export interface ClaudeStatus {
  cliPath: string | null;
  managed: boolean;
  invalid: boolean;
  otherUrl: string | null;
  group: string | null;
  model: string | null;
  keyHint: string | null;
  configPath: string;
  appliedAt: number | null;
  backupDir: string | null;
  otherAccount: boolean;
}

export interface ClaudeSetupResult {
  createdKey: boolean;
  backupDir: string | null;
  rebuilt: boolean;
  cliFound: boolean;
}

export interface OneClickInput {
  group: string;
  model: string;
  effort: Effort;
  chinese: boolean;
}

export interface OneClickResult {
  createdKey: boolean;
  backupDir: string | null;
  viaBridge: boolean;
}

export type DiagnoseStatus = "ok" | "warn" | "fail" | "skip";

export interface DiagnoseItem {
  key: string;
  title: string;
  status: DiagnoseStatus;
  detail: string;
}

export type RemotePackage = NonNullable<ReleaseInfo["codex"]>;
export type Mirror = NonNullable<ReleaseInfo["mirror"]>;

/** What the install dialog carries out. */
export type InstallJob = { kind: "local"; pkg: CodexPackage } | { kind: "remote"; remote: RemotePackage };
