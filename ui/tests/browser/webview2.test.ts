// The Windows window's start-up script (app/shell/ipc_webview2.js, the very file the program compiles
// in) in Chromium. The built page is served as https://vorn.invalid/ through request routing, as the
// window answers it from its resource-request event; a stand-in for the WebView2 control's
// `window.chrome.webview` carries the page's messages to a host stand-in here, which answers as the
// window does: by the message's source origin and token, a reply or event posted back as parsed JSON.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { answerFromDist, openSession, SIGNED_IN_STATE as SNAPSHOT, useStage, type Session } from "./harness";

const stage = useStage();

const APP = "https://vorn.invalid";
const FOREIGN = "https://other.invalid";
const SCRIPT = readFileSync(resolve(__dirname, "../../../app/shell/ipc_webview2.js"), "utf8");

/** The script with `token` in place, as the program's ipc_init_script_webview2 makes it. */
function startupScript(token: string): string {
  expect(SCRIPT.split('"__VORN_IPC_TOKEN__"')).toHaveLength(2);
  return SCRIPT.replace('"__VORN_IPC_TOKEN__"', JSON.stringify(token));
}

/** The control's page side: postMessage hands the text to the host stand-in (with the frame it came
 *  from), and the host's messages arrive as "message" events whose `data` is the parsed JSON. */
const CONTROL = `(() => {
  const webview = new EventTarget();
  let listeners = 0;
  const add = webview.addEventListener.bind(webview);
  webview.addEventListener = (type, handler, options) => { if (type === "message") listeners++; add(type, handler, options); };
  webview.postMessage = (message) => { window.__hostReceive(message); };
  Object.defineProperty(window, "__hostDeliver", { value: (data) => webview.dispatchEvent(new MessageEvent("message", { data })) });
  Object.defineProperty(window, "__controlListeners", { get: () => listeners });
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
})();`;

/** A dispatcher envelope as the window passes it on, or the channel's own refusal. */
type Answer = { ok: true; value: unknown } | { ok: false; error: unknown } | { ok: false; rejected: string } | { failure: string };

const ANSWERS: Record<string, Answer> = {
  get_state: { ok: true, value: SNAPSHOT },
  refresh_account: { ok: true, value: SNAPSHOT },
  check_update: { ok: false, error: { code: "unsupported", message: "这个版本没有接入自动更新。" } },
  announcements: { ok: true, value: [] },
  service_status: { ok: false, error: { code: "network", message: "x" } },
  release_info: { ok: true, value: { codex: null, codexIsNewer: false, mirror: null } },
};

interface Host {
  token: string;
  /** Every message text the control received, with the origin of the frame that sent it. */
  received: { origin: string; text: string }[];
  /** Messages ignored because they came from another origin than the application's. */
  refused: number;
  /** The commands invoked with the right token, in order. */
  calls: { id: number; command: string; args: unknown }[];
  drags: number;
  /** Assets the page asked for, by path. */
  requests: string[];
  /** Posts a message to the page as the window's PostWebMessageAsJson does. */
  post(message: unknown): Promise<void>;
}

interface Window2 {
  session: Session;
  page: Page;
  host: Host;
}

/** Opens a page whose requests to any *.invalid origin are answered with the built files, with the
 *  control stand-in and the start-up script (either can be left out), answering as the window does. */
async function openWindow(options: { control?: boolean; script?: boolean; answers?: Record<string, Answer> } = {}): Promise<Window2> {
  const token = randomBytes(16).toString("hex");
  const answers = { ...ANSWERS, ...options.answers };
  const parts = [options.control === false ? "" : CONTROL, options.script === false ? "" : startupScript(token)];
  const session = await openSession(stage.browser, { initScript: parts.join("\n") });
  const { page } = session;
  const host: Host = {
    token, received: [], refused: 0, calls: [], drags: 0, requests: [],
    post: (message) => page.evaluate((m) => (window as unknown as { __hostDeliver(d: unknown): void }).__hostDeliver(m), message),
  };
  await page.route((url) => url.hostname.endsWith(".invalid"), async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    host.requests.push(path);
    const answer = answerFromDist(path);
    await route.fulfill({ status: answer.status, headers: answer.headers, body: answer.body });
  });
  const reply = (id: unknown, rest: object) => {
    // Like the window's reply, posted later from its own loop, never inside the page's postMessage.
    setTimeout(() => host.post({ kind: "reply", id, ...rest }).catch(() => {}), 5);
  };
  await page.exposeBinding("__hostReceive", ({ frame }, text: unknown) => {
    if (typeof text !== "string") return;  // the window reads only string messages
    const origin = new URL(frame.url()).origin;
    host.received.push({ origin, text });
    if (origin !== APP) {
      host.refused++;
      return;
    }
    const message = JSON.parse(text) as { token?: string; kind?: string; id?: number; command?: string; args?: unknown };
    if (message.token !== token) return reply(message.id, { failure: "refused" });
    if (message.kind === "drag") {
      host.drags++;
    } else if (message.kind === "invoke") {
      host.calls.push({ id: message.id!, command: message.command!, args: message.args });
      const answer = answers[message.command!] ?? { ok: true, value: null };
      reply(message.id, "failure" in answer ? answer : { reply: answer });
    } else {
      reply(message.id, { failure: "unknown call" });
    }
  });
  return { session, page, host };
}

const commands = (host: Host) => host.calls.map((c) => c.command);
const previewLoaded = (host: Host) => host.requests.some((p) => p.includes("/assets/preview-"));

describe("the Windows window's start-up script", () => {
  it("boots the page in desktop mode and carries commands, their refusals and the state event", async () => {
    const { session, page, host } = await openWindow({
      answers: {
        api_key_reveal: { ok: false, error: { code: "unauthorized", message: "登录已失效，请重新登录。" } },
        frobnicate: { ok: false, rejected: "no command named `frobnicate`" },
        login: { failure: "refused" },
      },
    });
    // The query would choose a signed-out demo in preview mode; the window ignores it.
    await page.goto(`${APP}/index.html?demo=signedout&platform=windows`);
    await expect.poll(() => page.locator(".line-chip").innerText()).toBe("线路较慢");
    expect(await page.getByRole("button", { name: "账户：lin" }).innerText()).toMatch(/林\s*lin\s*余额 ¥3\.20/);
    expect(previewLoaded(host)).toBe(false);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(commands(host).filter((c) => c === "get_state")).toHaveLength(1);
    expect(host.calls[0]).toMatchObject({ command: "get_state", args: {} });
    // Every message names the token; ids count up from 1.
    expect(host.received.every((r) => r.origin === APP && JSON.parse(r.text).token === host.token)).toBe(true);
    expect(host.calls.map((c) => c.id)).toEqual(host.calls.map((_, i) => i + 1));
    expect(await page.evaluate(() => Object.getOwnPropertyDescriptor(window, "__VORN_IPC__"))).toMatchObject({
      writable: false, configurable: false,
    });

    // The page's own invoke: a value, an error object, a rejected command's text, the channel's refusal.
    const outcomes = await page.evaluate(async () => {
      const ipc = window.__VORN_IPC__!;
      const settle = (p: Promise<unknown>) => p.then((value) => ({ value }), (thrown: unknown) => ({ thrown }));
      return Promise.all([
        settle(ipc.invoke("announcements")),
        settle(ipc.invoke("api_key_reveal", { id: 3 })),
        settle(ipc.invoke("frobnicate")),
        settle(ipc.invoke("login", { username: "lin", password: "x" })),
      ]);
    });
    expect(outcomes).toEqual([
      { value: [] },
      { thrown: { code: "unauthorized", message: "登录已失效，请重新登录。" } },
      { thrown: "no command named `frobnicate`" },
      { thrown: "refused" },
    ]);
    expect(host.calls.find((c) => c.command === "api_key_reveal")?.args).toEqual({ id: 3 });

    // Messages that are not the window's, or answer no call, change nothing and break nothing.
    await host.post("not json");
    await host.post(null);
    await host.post({ kind: "reply", id: 9999, reply: { ok: true, value: 1 } });
    await host.post({ kind: "mystery" });
    await host.post({ kind: "event", event: 7, payload: {} });

    // The state event reaches the page's listener, which shows the login screen.
    const seen = await page.evaluate(async () => {
      const got: unknown[] = [];
      const stop = await window.__VORN_IPC__!.listen("state-changed", (p) => got.push(p));
      (window as unknown as { __seen: unknown[]; __stop: () => void }).__seen = got;
      (window as unknown as { __stop: () => void }).__stop = stop;
      return got.length;
    });
    expect(seen).toBe(0);
    await host.post({ kind: "event", event: "state-changed", payload: { ...SNAPSHOT, loggedIn: false, account: null } });
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    expect(await page.getByLabel("用户名或邮箱").inputValue()).toBe("lin");
    expect(await page.evaluate(() => (window as unknown as { __seen: { loggedIn: boolean }[] }).__seen)).toMatchObject([{ loggedIn: false }]);
    // After unlisten the handler hears nothing more.
    await page.evaluate(() => (window as unknown as { __stop: () => void }).__stop());
    await host.post({ kind: "event", event: "state-changed", payload: SNAPSHOT });
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    expect(await page.evaluate(() => (window as unknown as { __seen: unknown[] }).__seen.length)).toBe(1);
    await session.finish();
  });

  it("a primary press on a drag region asks the window to move, a press on a control in it does not", async () => {
    const { session, page, host } = await openWindow();
    await page.goto(`${APP}/index.html`);
    const chip = page.locator(".topbar .line-chip");
    await expect.poll(() => chip.isVisible()).toBe(true);
    const bar = (await page.locator(".topbar").boundingBox())!;
    const press = async (x: number, y: number, button: "left" | "right" = "left") => {
      await page.mouse.move(x, y);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
    };
    const drags = () => host.received.filter((r) => JSON.parse(r.text).kind === "drag").map((r) => JSON.parse(r.text));

    await press(bar.x + 8, bar.y + bar.height / 2);
    await expect.poll(() => host.drags).toBe(1);
    expect(drags()).toEqual([{ token: host.token, kind: "drag" }]);

    const refreshes = () => commands(host).filter((c) => c === "refresh_account").length;
    const before = refreshes();
    const box = (await chip.boundingBox())!;
    await press(box.x + box.width / 2, box.y + box.height / 2);
    await press(bar.x + 8, bar.y + bar.height / 2, "right");
    // The chip's own click goes on (it refreshes the account); a round trip after both presses shows
    // that neither posted a drag.
    await expect.poll(refreshes).toBeGreaterThan(before);
    await page.evaluate(() => window.__VORN_IPC__!.invoke("announcements"));
    expect(host.drags).toBe(1);
    await session.finish();
  });

  it("a page of another origin gets no channel, falls into preview mode and is not heard", async () => {
    const { session, page, host } = await openWindow();
    await page.goto(`${FOREIGN}/index.html?still=1`);
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    expect(previewLoaded(host)).toBe(true);
    expect(await page.evaluate(() => "__VORN_IPC__" in window)).toBe(false);
    // The script never listened to the control and posted nothing, not even for a drag.
    expect(await page.evaluate(() => (window as unknown as { __controlListeners: number }).__controlListeners)).toBe(0);
    const bar = (await page.locator(".topbar").boundingBox())!;
    await page.mouse.click(bar.x + 8, bar.y + bar.height / 2);
    // A state event posted to it reaches nothing.
    await host.post({ kind: "event", event: "state-changed", payload: { ...SNAPSHOT, loggedIn: false, account: null } });
    // What such a page posts itself is not answered: the window hears only its own origin.
    await page.evaluate((t) => window.chrome!.webview!.postMessage(JSON.stringify({ token: t, kind: "invoke", id: 1, command: "get_state", args: {} })), "guess");
    await expect.poll(() => host.refused).toBe(1);
    expect(host.received).toHaveLength(1);
    expect(host.calls).toEqual([]);
    expect(await page.getByRole("heading", { name: "登录 Vorn 账号" }).count()).toBe(0);
    expect(await page.locator(".line-chip").isVisible()).toBe(true);
    await session.finish();
  });

  it("the application's own page without the control shows the channel error, never demo data", async () => {
    const { session, page, host } = await openWindow({ control: false });
    await page.goto(`${APP}/index.html?demo=ready&still=1`);
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("界面没有连上 Vorn 的内核，请关闭 Vorn 后重新打开。");
    expect(await page.evaluate(() => "__VORN_IPC__" in window)).toBe(false);
    expect(previewLoaded(host)).toBe(false);
    await session.finish();
  });
});

declare global {
  interface Window {
    chrome?: { webview?: { postMessage(message: string): void } };
  }
}
