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

export async function serveDist(): Promise<Served> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    let body: Buffer;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    const nonce = randomBytes(16).toString("base64");
    if (file.endsWith("index.html")) body = Buffer.from(body.toString("utf8").replace(/__VORN_STYLE_NONCE__/g, nonce));
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy(nonce),
      "Cache-Control": "no-store",
    });
    res.end(body);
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

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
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
  /** Installs the page's controllable clock before the page loads (see `whileTimeStands`). */
  clock?: boolean;
}

export async function openSession(browser: Browser, options: SessionOptions = {}): Promise<Session> {
  const context = await browser.newContext({
    viewport: { width: 960, height: 640 },
    deviceScaleFactor: 1,
    locale: "zh-CN",
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: "reduce",
  });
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

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

export interface Stage {
  browser: Browser;
  served: Served;
}

// Starts the file server and the browser for one test file and stops them after it.
export function useStage(): Stage {
  const stage = {} as Stage;
  beforeAll(async () => {
    stage.served = await serveDist();
    stage.browser = await launch();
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
  if (options.clock) await session.page.clock.install();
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
 * Runs `act` with the page's clock standing (the session was opened with `clock: true`): a preview command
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
  try {
    await act();
  } finally {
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
  const start = Date.now();
  await page.clock.install({ time: start });
  // Hold the preview module until the clock stands, so no demo answer can run before.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/assets/preview-*.js", async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(`${stage.served.origin}/?still=1&platform=windows&${query}`);
  await page.clock.pauseAt(start + 60_000);
  release();
  const target = page.locator(ready);
  while ((await target.count()) === 0) await session.page.clock.runFor(50);
  return session;
}
