// Serves the built files on 127.0.0.1 with the window's content security policy
// and drives them in the system's Chromium. Every request to another host is
// blocked; policy violations, blocked requests and page errors fail the test.
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";

const root = resolve(__dirname, "../..");
const dist = join(root, "dist");
export const SCREENSHOTS = join(root, "build", "screenshots");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export const SHOP_ORIGIN = "https://shop.vorn.example";

export function policy(nonce: string): string {
  return [
    "default-src 'self'",
    "script-src 'self'",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    `img-src 'self' data: ${SHOP_ORIGIN} http://127.0.0.1:*`,
    "font-src 'self' data:",
    "connect-src ipc: http://ipc.localhost",
  ].join("; ");
}

export interface Served {
  origin: string;
  port: number;
  requests: string[];
  close(): Promise<void>;
}

export interface DistAnswer {
  status: number;
  headers: Record<string, string>;
  body: Buffer;
}

/** What the window answers for `path` (URL-decoded, "/" being the start page): the built file with
 *  its type and the policy, the style nonce filled in; 403 outside the folder, 404 for a missing file. */
export function answerFromDist(path: string): DistAnswer {
  const file = normalize(join(dist, path === "/" ? "index.html" : path));
  if (!file.startsWith(dist)) return { status: 403, headers: {}, body: Buffer.alloc(0) };
  let body: Buffer;
  try {
    body = readFileSync(file);
  } catch {
    return { status: 404, headers: {}, body: Buffer.alloc(0) };
  }
  const nonce = randomBytes(16).toString("base64");
  if (file.endsWith("index.html")) body = Buffer.from(body.toString("utf8").replace(/__VORN_STYLE_NONCE__/g, nonce));
  return {
    status: 200,
    headers: {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy(nonce),
      "Cache-Control": "no-store",
    },
    body,
  };
}

export async function serveDist(): Promise<Served> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    const answer = answerFromDist(path);
    res.writeHead(answer.status, answer.headers);
    res.end(answer.body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

/**
 * Starts the system's Chromium. With `scrollbars`, pages draw classic scrollbars that take room from the
 * content, as Chromium does on Windows; headless Chromium otherwise hides them.
 */
export function launch(scrollbars = false): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--lang=zh-CN",
    ],
  });
}

export interface Session {
  context: BrowserContext;
  page: Page;
  problems: string[];
  /** Checks that nothing went wrong on the page, then closes it. */
  finish(): Promise<void>;
}

export interface SessionOptions {
  /** Loopback host names besides 127.0.0.1 that the test may use. */
  allowHosts?: string[];
  initScript?: string;
  colorScheme?: "light" | "dark";
}

/**
 * Where every page's clock starts (Shanghai time, as `run-tests` sets it), so dates and times on screen are
 * the same in every run. Time runs on from there; a whole minute leaves a test a minute before a shown
 * clock time moves.
 */
export const PAGE_EPOCH = Date.parse("2026-12-14T14:30:00+08:00");

/** The window's state signed in on Windows, Codex found and not yet set up: what most page tests start from. */
export const SIGNED_IN_STATE = {
  version: "0.7.0", platform: "windows", canInstall: true, sandbox: false, loggedIn: true,
  account: {
    id: 7, username: "lin", displayName: "林", emailMasked: null, group: "default",
    balanceText: "¥3.20", balance: 3.2, syncedAt: 1_765_000_000,
  },
  site: { systemName: "Vorn", origin: "https://relay.vorn.example", docsUrl: null, registerEnabled: false },
  codex: { installed: true, path: "C:\\Codex\\ChatGPT.exe", version: "26.1111", running: false, needsRestart: false, source: "auto" },
  config: {
    managed: false, group: null, model: null, effort: null, chinese: true, keyHint: null, configPath: "C:\\c.toml",
    appliedAt: null, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
  },
  line: { ok: true, latencyMs: 2000, message: null },
  prefs: { group: null, model: null, effort: null, chinese: true },
  lastUsername: "lin",
};

/** Timeouts shorter than this are the page's own short waits: preview answers, debounces, focus moves. */
const SHORT_WAIT_MS = 2000;

/**
 * Counts the page's pending short timeouts, so a screenshot can wait until every load in flight has
 * answered and been drawn. Longer ones (toasts, polling, periodic refreshes) do not hold it.
 */
function countShortWaits(shortMs: number): void {
  type Timers = {
    setTimeout(handler: unknown, ms?: number, ...args: unknown[]): number;
    clearTimeout(id?: number): void;
    __quiet(): string;
  };
  const w = window as unknown as Timers;
  const pending = new Set<number | undefined>();
  const set = w.setTimeout;
  const clear = w.clearTimeout;
  w.setTimeout = (handler, ms, ...args) => {
    if (typeof handler !== "function" || (Number(ms) || 0) >= shortMs) return set.call(window, handler, ms, ...args);
    const id = set.call(window, (...a: unknown[]) => {
      pending.delete(id);
      handler(...a);
    }, ms, ...args);
    pending.add(id);
    return id;
  };
  w.clearTimeout = (id) => {
    pending.delete(id);
    clear.call(window, id);
  };
  w.__quiet = () => {
    if (pending.size > 0) return `${pending.size} short timeouts pending`;
    const loading = [...document.images].filter((i) => !i.complete).length;
    if (loading > 0) return `${loading} images loading`;
    return document.fonts.status === "loaded" ? "" : "fonts loading";
  };
}

// Pages whose clock the test has stopped: nothing on them can settle, and nothing moves either.
const standing = new WeakSet<Page>();

export async function openSession(browser: Browser, options: SessionOptions = {}): Promise<Session> {
  const context = await browser.newContext({
    viewport: { width: 960, height: 640 },
    deviceScaleFactor: 1,
    locale: "zh-CN",
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: "reduce",
  });
  await context.clock.install({ time: PAGE_EPOCH });
  await context.addInitScript(countShortWaits, SHORT_WAIT_MS);
  const problems: string[] = [];
  const allowed = new Set(["127.0.0.1", ...(options.allowHosts ?? [])]);
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if ((url.protocol === "http:" || url.protocol === "https:") && !allowed.has(url.hostname)) {
      problems.push(`blocked request: ${url.href}`);
      return route.abort();
    }
    return route.continue();
  });
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      (window as unknown as { __cspViolations: string[] }).__cspViolations ??= [];
      (window as unknown as { __cspViolations: string[] }).__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (options.initScript) await context.addInitScript(options.initScript);
  const page = await context.newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console error: ${m.text()}`);
  });
  return {
    context,
    page,
    problems,
    async finish() {
      const violations = await page
        .evaluate(() => (window as unknown as { __cspViolations?: string[] }).__cspViolations ?? [])
        .catch(() => []);
      await context.close();
      expect([...problems, ...violations.map((v) => `policy violation: ${v}`)]).toEqual([]);
    },
  };
}

/**
 * Waits until the page has no short timeout pending, no image or font loading, over three looks in a row
 * (a load that answers can start the next one in the task after), unless its clock stands.
 */
async function settle(page: Page, name: string): Promise<void> {
  if (standing.has(page)) return;
  const deadline = Date.now() + 10_000;
  let state = "";
  for (let quiet = 0; quiet < 3; ) {
    state = await page.evaluate(() => (window as unknown as { __quiet: () => string }).__quiet());
    quiet = state === "" ? quiet + 1 : 0;
    if (Date.now() > deadline) throw new Error(`screenshot ${name}: the page did not settle (${state})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Saves the page as it stands once its loads are done: two runs of the same test give the same pixels. */
export async function screenshot(page: Page, name: string): Promise<void> {
  await settle(page, name);
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

export interface Stage {
  browser: Browser;
  served: Served;
}

// Starts the file server and the browser for one test file and stops them after it.
export function useStage(options: { scrollbars?: boolean } = {}): Stage {
  const stage = {} as Stage;
  beforeAll(async () => {
    stage.served = await serveDist();
    stage.browser = await launch(options.scrollbars);
  });
  afterAll(async () => {
    await stage.browser?.close();
    await stage.served?.close();
  });
  return stage;
}

// Opens the page in preview mode, without animations, as the Windows build, plus the given switches.
export async function openPreview(stage: Stage, query: string, options: SessionOptions = {}): Promise<Session> {
  const session = await openSession(stage.browser, options);
  await session.page.goto(`${stage.served.origin}/?still=1&platform=windows&${query}`);
  return session;
}

export interface AxeFinding {
  id: string;
  impact: string | null;
  targets: string[];
}

let axeSource: string | null = null;

/**
 * Runs axe-core in the page (through the debugging channel, so the page's policy does not
 * refuse it) and answers the serious and critical findings, leaving out the rules named.
 */
export async function axeFindings(page: Page, skip: string[] = [], exclude: string[] = []): Promise<AxeFinding[]> {
  axeSource ??= readFileSync(join(root, "node_modules", "axe-core", "axe.min.js"), "utf8");
  await page.evaluate(axeSource);
  const found = await page.evaluate(async (exclude) => {
    type Result = { violations: { id: string; impact: string | null; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run(ctx: object, opts: object): Promise<Result> } }).axe;
    const context = { include: [["html"]], exclude: exclude.map((e) => [e]) };
    const result = await axe.run(context, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(" ")) }));
  }, exclude);
  return found.filter((f) => (f.impact === "serious" || f.impact === "critical") && !skip.includes(f.id));
}

/**
 * Runs `act` with the page's clock standing: a preview command
 * that `act` starts keeps waiting, so its busy state holds still however slow the machine is, and the
 * checks made while it runs cannot see it end. Time runs on afterwards. What `act` clicks must already be
 * on the page and enabled: nothing that waits for time appears while it stands.
 */
export async function whileTimeStands(page: Page, act: () => Promise<void>): Promise<void> {
  // The page's time runs on between reading it and stopping it; a moment already gone is read again.
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 250);
      break;
    } catch (e) {
      if (!String(e).includes("to the past")) throw e;
    }
  }
  standing.add(page);
  try {
    await act();
  } finally {
    standing.delete(page);
    await page.clock.resume();
  }
}

/** The element's text now, or "" when it is not on the page (never waits for it to appear). */
export async function textNow(locator: import("playwright-core").Locator): Promise<string> {
  return (await locator.count()) === 0 ? "" : locator.first().innerText({ timeout: 1000 }).catch(() => "");
}

/**
 * Opens the preview with the page's clock stopped and moves it on in small steps until
 * `ready` shows: the commands started after that are still waiting, so loading states hold still.
 */
export async function openFrozen(stage: Stage, query: string, ready: string): Promise<Session> {
  const session = await openSession(stage.browser);
  const { page } = session;
  // Hold the preview module until the clock stands, so no demo answer can run before.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/assets/preview-*.js", async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(`${stage.served.origin}/?still=1&platform=windows&${query}`);
  await page.clock.pauseAt(PAGE_EPOCH + 60_000);
  standing.add(page);
  release();
  const target = page.locator(ready);
  while ((await target.count()) === 0) await session.page.clock.runFor(50);
  return session;
}
