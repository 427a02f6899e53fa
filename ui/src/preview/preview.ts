// In-memory stand-in for the native side, used only when the page is opened in
// an ordinary browser. Every answer waits a little, like the real commands.
import type { MethodName } from "../api/client";
import type { Unlisten } from "../api/ipc";
import { demo } from "./scenario";
import { accountMocks } from "./account";
import type {
  AnnouncementItem, CodexPackage, Effort, LoginOutcome, ReleaseInfo, StateSnapshot, StatusModel, StatusReport, UpdateInfo,
} from "../api/types";
import { claudeMocks } from "./claude";
import { infoMocks } from "./info";

const LOG = "[假内核]";
const never = <T>() => new Promise<T>(() => undefined);
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const copy = <T>(value: T): T => structuredClone(value);
const fail = (code: string, message: string) => ({ code, message });

export const DEMO_USER = "demo";
/** A password the demo always refuses, and a code it always refuses. */
export const REFUSED_PASSWORD = "wrong-password";
export const REFUSED_CODE = "000000";
const SITE_ORIGIN = "https://www.vorn.example";
const NEW_CODEX = "26.1120.41243";
const GROUP = "Codex 专线";

// ---- event bus -------------------------------------------------------------

const handlers = new Map<string, Set<(payload: unknown) => void>>();

export function mockListen(event: string, handler: (payload: unknown) => void): Unlisten {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    handlers.get(event)?.delete(handler);
  };
}

function emit(event: string, payload: unknown): void {
  for (const handler of [...(handlers.get(event) ?? [])]) handler(copy(payload));
}

// ---- the snapshot ----------------------------------------------------------

const signedIn = demo.state !== "signedout" && demo.state !== "need2fa";
const configured = !["nocodex", "unconfigured"].includes(demo.state);
const viaBridge = demo.open === "bridge" || demo.open === "bridge-down";
const windows = demo.platform === "windows";

function demoAccount(balance: number) {
  return {
    id: 1024,
    username: DEMO_USER,
    displayName: "演示用户",
    emailMasked: "de***@vorn.example",
    group: GROUP,
    balanceText: `$${balance.toFixed(2)}`,
    balance,
    syncedAt: Date.now(),
  };
}

const balance = demo.state === "zero" ? 0 : 14.99;

const snapshot: StateSnapshot = {
  version: "0.1.0",
  platform: demo.platform,
  canInstall: true,
  sandbox: demo.sandbox,
  loggedIn: signedIn,
  account: signedIn ? demoAccount(balance) : null,
  site: { systemName: "Vorn", origin: SITE_ORIGIN, docsUrl: `${SITE_ORIGIN}/docs`, registerEnabled: true },
  codex: {
    installed: demo.state !== "nocodex",
    path: demo.state === "nocodex" ? null : windows ? "C:\\Users\\演示\\AppData\\Local\\Codex\\ChatGPT.exe" : "/Applications/Codex.app",
    version: demo.state === "nocodex" ? null : demo.codexLatest ? NEW_CODEX : "26.1111",
    running: demo.state === "restart",
    needsRestart: demo.state === "restart",
    source: demo.state === "nocodex" ? null : "auto",
  },
  config: {
    managed: configured,
    group: configured ? GROUP : null,
    model: configured ? (viaBridge ? "claude-sonnet-4-5" : "gpt-5-codex") : null,
    effort: configured ? "medium" : null,
    chinese: true,
    keyHint: configured ? "sk-****7f3a" : null,
    configPath: windows ? "C:\\Users\\演示\\.codex\\config.toml" : "/Users/demo/.codex/config.toml",
    appliedAt: configured ? Math.floor(Date.now() / 1000) - 86_400 : null,
    backupDir: configured
      ? windows ? "C:\\Users\\演示\\AppData\\Local\\com.vorn.codexlauncher.v1\\backups\\20261212-101500" : "/Users/demo/.vorn/backups/20261212-101500"
      : null,
    otherAccount: demo.open === "other-account",
    modelUnsupported: demo.open === "model-unsupported",
    viaBridge,
    bridgeRunning: demo.open === "bridge",
  },
  line:
    demo.state === "linefail"
      ? { ok: false, latencyMs: null, message: "连不上 www.vorn.example，请检查网络或代理设置。" }
      : { ok: true, latencyMs: 86, message: null },
  prefs: { group: GROUP, model: "gpt-5-codex", effort: "medium", chinese: true },
  lastUsername: demo.open === "relogin" ? DEMO_USER : null,
};

function changed(): StateSnapshot {
  emit("state-changed", snapshot);
  return copy(snapshot);
}

function signIn(): void {
  snapshot.loggedIn = true;
  snapshot.account = demoAccount(balance);
  snapshot.lastUsername = null;
  changed();
}

// ---- demo data -------------------------------------------------------------

function hexId(seed: number): string {
  return Array.from({ length: 64 }, (_, i) => ((seed * 31 + i * 7) % 16).toString(16)).join("");
}

const announcementList: AnnouncementItem[] = demo.noNews
  ? []
  : [
      { id: hexId(1), date: "2026-12-12 10:00", content: "Claude 模型已接入 Codex 专线，可在一键配置里选择。", extra: null, kind: "success", isNew: true },
      { id: hexId(2), date: "2026-12-08 22:30", content: "12 月 8 日晚间线路维护，期间可能短暂中断。", extra: "已完成", kind: "ongoing", isNew: false },
      { id: hexId(3), date: "2026-11-30 09:00", content: "充值满 100 享 9.5 折，满 500 享 9 折。", extra: null, kind: "default", isNew: false },
    ];

function statusReport(): StatusReport {
  const vendors: [string, string[]][] = [
    ["OpenAI", ["gpt-5-codex", "gpt-5", "gpt-5-mini"]],
    ["Anthropic", ["claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5"]],
    ["Google", ["gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"]],
    ["DeepSeek", ["deepseek-v3.1", "deepseek-r1", "glm-4.6"]],
  ];
  const now = Date.now();
  const iso = (ms: number) => new Date(ms).toISOString();
  const point = (status: string, latencyMs: number, at: number) => ({
    status, label: status === "operational" ? "正常" : status === "degraded" ? "响应较慢" : "超时", latencyMs, checkedAt: iso(at),
  });
  const model = (id: string, n: number): StatusModel => {
    const history = Array.from({ length: 24 }, (_, i) =>
      point(n === 4 && i > 20 ? "degraded" : n === 7 && i === 15 ? "timeout" : "operational", 400 + ((n * 37 + i * 53) % 900), now - (23 - i) * 1_800_000),
    );
    const ok = history.filter((p) => p.status === "operational").length;
    return {
      id,
      status: n === 4 ? "degraded" : "operational",
      label: n === 4 ? "响应较慢" : "正常",
      latencyMs: n === 10 ? null : 400 + ((n * 37 + 23 * 53) % 900),
      checkedAt: iso(now),
      history: n === 11 ? [] : history,
      uptime: n === 11 ? null : Math.round((ok / history.length) * 1000) / 10,
    };
  };
  let n = 0;
  const groups = vendors.map(([name, ids]) => ({ id: name.toLowerCase(), name, models: ids.map((id) => model(id, n++)) }));
  return {
    overallStatus: "degraded",
    overallLabel: "部分模型响应较慢",
    overallMessage: "50 / 52 个可检测模型当前可用",
    generatedAt: iso(now),
    groups,
    models: ["gpt-5-codex", "gpt-5", "gpt-5-mini", "claude-sonnet-4-5"].map((id, i) => model(id, i)),
    fetchedAt: now,
  };
}

const localPackage: CodexPackage = {
  path: "/demo/ChatGPT.zip",
  name: "ChatGPT.zip",
  sizeBytes: 612_000_000,
  kind: "zip",
  source: "bundled",
};

function releaseInfo(): ReleaseInfo {
  const remote = demo.noRemote ? null : { version: NEW_CODEX, file: `Codex-${NEW_CODEX}-mac-arm64.zip`, sizeBytes: 664_158_821 };
  return {
    codex: remote,
    codexIsNewer: remote !== null && snapshot.codex.installed && snapshot.codex.version === "26.1111",
    mirror: demo.mirror === "none" ? null : { label: "夸克网盘", code: demo.mirror === "nocode" ? null : "v7k2" },
  };
}

const UPDATE: UpdateInfo = {
  version: "0.2.0",
  current: "0.1.0",
  notes: "· 登录更稳：网站偶尔不回登录凭证时会提示重试\n· 安装与更新页显示更清楚的进度",
};

// ---- the methods -----------------------------------------------------------

type Method = (...args: never[]) => Promise<unknown>;

export const mockApi: Partial<Record<MethodName, Method>> = {
  async getState() {
    await wait(300);
    return copy(snapshot);
  },
  async login(username: string, password: string): Promise<LoginOutcome> {
    await wait(700);
    if (!String(username ?? "").trim() || !password) throw fail("bad_request", "请输入用户名和密码");
    if (password === REFUSED_PASSWORD) throw fail("invalid_credentials", "用户名或密码错误");
    if (demo.state === "need2fa") return { kind: "need2fa" };
    signIn();
    return { kind: "ok" };
  },
  async login2fa(code: string): Promise<LoginOutcome> {
    await wait(600);
    const trimmed = String(code ?? "").trim();
    if (trimmed.length < 6 || trimmed === REFUSED_CODE) throw fail("invalid_2fa", "验证码不正确");
    signIn();
    return { kind: "ok" };
  },
  async logout() {
    await wait(300);
    snapshot.loggedIn = false;
    snapshot.account = null;
    changed();
    return null;
  },
  async refreshAccount() {
    await wait(600);
    if (snapshot.account) snapshot.account.syncedAt = Date.now();
    return changed();
  },
  async listGroups() {
    await wait(500);
    return [
      { name: GROUP, desc: "稳定优先" },
      { name: "默认分组", desc: "通用" },
    ];
  },
  async serviceStatus() {
    await wait(500);
    if (demo.state === "linefail") throw fail("network", "服务状态暂时读不到，稍后会自动重试。");
    return statusReport();
  },
  async openConfigFile() {
    await wait(150);
    console.info(LOG, "打开配置文件");
    return null;
  },
  async openBackups() {
    await wait(150);
    console.info(LOG, "打开备份文件夹");
    return null;
  },
  async openLogs() {
    await wait(150);
    console.info(LOG, "打开日志文件夹");
    return null;
  },
  async openPage(kind: string) {
    await wait(150);
    console.info(LOG, "打开网页", kind);
    return null;
  },
  async codexPackages() {
    await wait(200);
    return demo.noPkg ? [] : [copy(localPackage)];
  },
  async releaseInfo() {
    await wait(200);
    return releaseInfo();
  },
  async checkUpdate() {
    await wait(600);
    if (demo.update === "unsupported") throw fail("unsupported", "这个版本没有接入自动更新。");
    return demo.update === "available" ? copy(UPDATE) : null;
  },
  async installUpdate() {
    const total = 5_900_000;
    for (let i = 0; i <= 10; i++) {
      await wait(160);
      emit("update-progress", { phase: "downloading", received: (total * i) / 10, total });
      if (demo.open === "update-progress" && i === 6) return never();
    }
    if (demo.open === "update-failed") {
      throw fail("invalid_input", "更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。");
    }
    emit("update-progress", { phase: "installing", received: 0, total: null });
    return never();
  },
  async announcements() {
    await wait(400);
    return copy(announcementList);
  },
  async markAnnouncementsSeen(ids: string[]) {
    await wait(150);
    for (const item of announcementList) if (ids.includes(item.id)) item.isNew = false;
    console.info(LOG, "公告已读", ids.length);
    return null;
  },
  async currency() {
    return { symbol: "$", rate: 1, tokens: false };
  },
  async listModels(group: string) {
    await wait(450);
    return demoModels(group);
  },
  async apiKeyModels(group: string) {
    await wait(350);
    return demoModels(group).map((m) => ({ id: m.id, vendor: m.vendor }));
  },
  async oneClick(input: { group: string; model: string; effort: Effort; chinese: boolean }) {
    const failAtVerify = demo.state === "error" || demo.open === "failed";
    const step = (name: string, state: string, note = "") => emit("provision-progress", { step: name, state, note });
    const hadKey = snapshot.config.keyHint !== null;
    step("key", "doing");
    await wait(800);
    step("key", "done", hadKey ? "已复用" : "已创建");
    step("verify", "doing");
    await wait(900);
    if (demo.open === "progress") return never();
    if (failAtVerify) {
      step("verify", "fail", "没有响应");
      throw fail("verify_failed", `${input.model} 在“${input.group}”下没有响应，换一个模型或稍后再试。`);
    }
    step("verify", "done", "86 ms");
    step("config", "doing");
    await wait(700);
    step("config", "done", "已备份原配置");
    const bridge = input.model.startsWith("claude");
    Object.assign(snapshot.config, {
      managed: true, group: input.group, model: input.model, effort: input.effort, chinese: input.chinese,
      keyHint: snapshot.config.keyHint ?? "sk-****7f3a",
      appliedAt: Math.floor(Date.now() / 1000), viaBridge: bridge, bridgeRunning: bridge,
      otherAccount: false, modelUnsupported: false,
    });
    snapshot.prefs = { group: input.group, model: input.model, effort: input.effort, chinese: input.chinese };
    snapshot.codex.needsRestart = snapshot.codex.running;
    changed();
    return { createdKey: !hadKey, backupDir: snapshot.config.backupDir, viaBridge: bridge };
  },
  async launchCodex(restart = false) {
    await wait(restart ? 1800 : 900);
    if (demo.open === "launch") return never();
    if (!snapshot.codex.installed) throw fail("codex_not_found", "没有找到 Codex 桌面版");
    if (snapshot.sandbox) {
      return { started: false, message: restart ? "沙盒模式：没有真的重启 Codex。" : "沙盒模式：没有真的启动 Codex。" };
    }
    const wasRunning = snapshot.codex.running;
    snapshot.codex.running = true;
    snapshot.codex.needsRestart = false;
    changed();
    const message = restart ? "Codex 已重启，新配置已生效" : wasRunning ? "Codex 已在运行" : "Codex 已启动";
    return { started: true, message };
  },
  async switchOfficial() {
    await wait(700);
    Object.assign(snapshot.config, { managed: false, viaBridge: false, bridgeRunning: false });
    changed();
    return { backupDir: snapshot.config.backupDir };
  },
  async chooseCodexApp() {
    await wait(600);
    Object.assign(snapshot.codex, { installed: true, source: "custom", path: "/Users/demo/Apps/Codex.app", version: "26.1111" });
    return changed();
  },
  async clearCodexApp() {
    await wait(300);
    if (demo.state === "nocodex") Object.assign(snapshot.codex, { installed: false, path: null, version: null, source: null });
    else snapshot.codex.source = "auto";
    return changed();
  },
  async chooseCodexPackage() {
    await wait(500);
    return { ...localPackage, path: "/Users/demo/Downloads/Codex-demo.zip", name: "Codex-demo.zip", source: "picked" };
  },
  async downloadCodex() {
    cancelRequested = false;
    const total = 664_158_821;
    for (let i = 0; i <= 20; i++) {
      await wait(140);
      if (cancelRequested) throw fail("cancelled", "已取消下载。下次会从断的地方接着下。");
      // Rounded up, so each twentieth reads as its own percentage (the tenth event 45%, not 44%).
      emit("download-progress", { received: Math.ceil((total * i) / 20), total });
      if (demo.open === "download-progress" && i === 9) return never();
      if (demo.open === "download-failed" && i === 6) throw fail("network", "下载中断了，再试一次会从断的地方接着下。");
    }
    return { path: `/Users/demo/.vorn/downloads.noindex/Codex-${NEW_CODEX}-mac-arm64.zip`, name: `Codex-${NEW_CODEX}-mac-arm64.zip`, sizeBytes: total, kind: "zip", source: "downloaded" };
  },
  async cancelDownload() {
    cancelRequested = true;
    return null;
  },
  async installCodex() {
    const step = (name: string, state: string, note = "") => emit("install-progress", { step: name, state, note });
    step("unpack", "doing");
    await wait(1400);
    if (demo.open === "install-progress") return never();
    step("unpack", "done", `版本 ${NEW_CODEX}`);
    step("verify", "doing");
    await wait(1100);
    if (demo.open === "install-failed") {
      const message = "安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。没有安装，请换一个安装包。";
      step("verify", "fail", message);
      throw fail("invalid_input", message);
    }
    step("verify", "done", "OpenAI 原版");
    step("install", "doing");
    await wait(700);
    const old = snapshot.codex.installed ? snapshot.codex.version : null;
    step("install", "done", old ? `${old} → ${NEW_CODEX}` : "已安装");
    Object.assign(snapshot.codex, { installed: true, version: NEW_CODEX, source: "auto", path: snapshot.codex.path ?? "/Applications/Codex.app" });
    changed();
    return { version: NEW_CODEX, path: snapshot.codex.path, replacedVersion: old };
  },
  async diagnose() {
    await wait(900);
    const item = (key: string, title: string, status: string, detail = "") => ({ key, title, status, detail });
    const ok = snapshot.line.ok;
    return [
      item("site", "网络", ok ? "ok" : "fail", ok ? `${snapshot.line.latencyMs} ms` : snapshot.line.message ?? ""),
      item("login", "账号", snapshot.loggedIn ? "ok" : "fail", snapshot.account?.username ?? "没有登录"),
      item("balance", "余额", balance > 0 ? "ok" : "warn", snapshot.account?.balanceText ?? ""),
      item("codex", "Codex 桌面版", snapshot.codex.installed ? "ok" : "fail", snapshot.codex.version ?? "没有安装"),
      item("config", "配置", snapshot.config.managed ? "ok" : "warn", snapshot.config.managed ? "已由 Vorn 配置" : "还没有一键配置"),
      item("key", "模型", snapshot.config.managed ? "ok" : "skip", snapshot.config.model ?? ""),
    ];
  },
  async communities() {
    await wait(200);
    return demo.noGroup ? [] : [{ name: "Vorn 用户群", desc: "使用交流、故障反馈", url: COMMUNITY_URL }];
  },
  async openCommunity(url: string) {
    await wait(200);
    if (url !== COMMUNITY_URL) throw fail("invalid_input", "加群链接暂不可用，请稍后重试。");
    console.info(LOG, "打开加群链接", url);
    return false;
  },
  ...claudeMocks({ wait, fail, models: (group: string) => demoModels(group), signedInId: () => snapshot.account?.id ?? 0 }),
  async openShop(slug?: string | null) {
    await wait(200);
    console.info(LOG, "打开商城", slug ?? "");
    return false;
  },
  ...infoMocks({ demo, wait, fail, log: (...parts: unknown[]) => console.info(LOG, ...parts) }),
  ...accountMocks({
    snapshot,
    changed,
    wait,
    fail,
    groups: () => [GROUP, "默认分组"],
    log: (...parts: unknown[]) => console.info(LOG, ...parts),
  }),
};

let cancelRequested = false;
const COMMUNITY_URL = "https://qm.qq.com/q/vorndemo";

function demoModels(group: string) {
  const gpt = ["gpt-5-codex", "gpt-5", "gpt-5-mini", "gpt-5-nano"];
  const others = [
    "claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5", "claude-sonnet-4",
    "gemini-2.5-pro", "gemini-2.5-flash", "grok-4", "grok-code-fast-1",
    "deepseek-v3.1", "deepseek-r1", "glm-4.6", "glm-4.5-air", "kimi-k2", "kimi-k2-turbo",
  ];
  const ids = group === GROUP ? gpt.slice(0, 3) : [...gpt, ...others];
  const vendorOf = (id: string) =>
    id.startsWith("gpt") ? "OpenAI" : id.startsWith("claude") ? "Anthropic" : id.startsWith("gemini") ? "Google"
      : id.startsWith("grok") ? "xAI" : id.startsWith("deepseek") ? "DeepSeek" : id.startsWith("glm") ? "智谱" : "Moonshot";
  const seen = new Set<string>();
  return ids.map((id, i) => {
    const vendor = vendorOf(id);
    const preferred = !seen.has(vendor);
    seen.add(vendor);
    return {
      id, hint: "", recommended: i === 0, native: vendor === "OpenAI", bridge: id.startsWith("claude"), vendor, preferred,
    };
  });
}
