// The Windows window's start-up script in Chromium: the core (app/shell/ipc_core.js) with the WebView2
// transport (app/shell/ipc_webview2.js), the very files the program compiles in, put together as it does. The built page is served as https://vorn.invalid/ through request routing, as the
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
const shellFile = (name: string) => readFileSync(resolve(__dirname, "../../../app/shell", name), "utf8");
const CORE = shellFile("ipc_core.js");
const TRANSPORT = shellFile("ipc_webview2.js");

/** The script with the token, the origin and the transport in place, as the program's
 *  ipc_init_script_webview2 makes it (the token here is hex, so nothing put in is taken for a place). */
function startupScript(token: string): string {
  const places: [string, string][] = [
    ['"__VORN_IPC_TOKEN__"', JSON.stringify(token)],
    ['"__VORN_APP_ORIGIN__"', JSON.stringify(APP)],
    ["__VORN_IPC_TRANSPORT__", TRANSPORT],
  ];
  let script = CORE;
  for (const [place, text] of places) {
    expect(CORE.split(place)).toHaveLength(2);
    script = script.replace(place, () => text);
  }
  return script;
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
  /** The commands invoked with the right token, in order, with the document each came from. */
  calls: { id: number; doc: unknown; command: string; args: unknown }[];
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
async function openWindow(
  options: { control?: boolean; script?: boolean; answers?: Record<string, Answer>; held?: string[] } = {},
): Promise<Window2> {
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
  const reply = (doc: unknown, id: unknown, rest: object) => {
    // Like the window's reply, posted later from its own loop, never inside the page's postMessage,
    // naming the document that asked.
    setTimeout(() => host.post({ kind: "reply", doc, id, ...rest }).catch(() => {}), 5);
  };
  await page.exposeBinding("__hostReceive", ({ frame }, text: unknown) => {
    if (typeof text !== "string") return;  // the window reads only string messages
    const origin = new URL(frame.url()).origin;
    host.received.push({ origin, text });
    if (origin !== APP) {
      host.refused++;
      return;
    }
    const message = JSON.parse(text) as { token?: string; doc?: unknown; kind?: string; id?: number; command?: string; args?: unknown };
    if (message.token !== token) return reply(message.doc, message.id, { failure: "refused" });
    if (message.kind === "drag") {
      host.drags++;
    } else if (message.kind === "invoke") {
      host.calls.push({ id: message.id!, doc: message.doc, command: message.command!, args: message.args });
      // A held command is answered by the test itself.
      if (options.held?.includes(message.command!)) return;
      const answer = answers[message.command!] ?? { ok: true, value: null };
      reply(message.doc, message.id, "failure" in answer ? answer : { reply: answer });
    } else {
      reply(message.doc, message.id, { failure: "unknown call" });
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
    // Every message names the token and this document, first; ids count up from 1.
    const doc = JSON.parse(host.received[0].text).doc;
    expect(doc).toMatch(/^[0-9a-f]{32}$/);
    expect(host.received.every((r) => r.origin === APP && JSON.parse(r.text).token === host.token)).toBe(true);
    expect(host.received.every((r) => Object.keys(JSON.parse(r.text)).slice(0, 2).join() === "token,doc" && JSON.parse(r.text).doc === doc)).toBe(true);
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
    expect(drags()).toEqual([{ token: host.token, doc: host.calls[0].doc, kind: "drag" }]);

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

  it("a page of another origin inside the control gets no channel and shows the channel error, never demo data", async () => {
    const { session, page, host } = await openWindow();
    await page.goto(`${FOREIGN}/index.html?demo=ready&still=1`);
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("界面没有连上 Vorn 的内核，请关闭 Vorn 后重新打开。");
    expect(await page.getByRole("button", { name: "重试" }).isVisible()).toBe(true);
    expect(previewLoaded(host)).toBe(false);
    expect(await page.locator(".line-chip").count()).toBe(0);
    expect(await page.evaluate(() => "__VORN_IPC__" in window)).toBe(false);
    // The script never listened to the control and posted nothing, not even for a drag.
    expect(await page.evaluate(() => (window as unknown as { __controlListeners: number }).__controlListeners)).toBe(0);
    await page.mouse.click(8, 8);
    // A state event posted to it reaches nothing.
    await host.post({ kind: "event", event: "state-changed", payload: SNAPSHOT });
    // What such a page posts itself is not answered: the window hears only its own origin.
    await page.evaluate((t) => window.chrome!.webview!.postMessage(JSON.stringify({ token: t, kind: "invoke", id: 1, command: "get_state", args: {} })), "guess");
    await expect.poll(() => host.refused).toBe(1);
    expect(host.received).toHaveLength(1);
    expect(host.calls).toEqual([]);
    // Retrying finds no channel either.
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("界面没有连上 Vorn 的内核，请关闭 Vorn 后重新打开。");
    expect(previewLoaded(host)).toBe(false);
    expect(await page.locator(".line-chip").count()).toBe(0);
    await session.finish();
  });

  it("a reply settles only a call of the document that asked: another document's is dropped", async () => {
    const { session, page, host } = await openWindow({ held: ["login"] });
    await page.goto(`${APP}/index.html`);
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    const ask = () => page.evaluate(() => {
      const w = window as unknown as { __outcome?: unknown };
      w.__outcome = undefined;
      window.__VORN_IPC__!.invoke("login", { username: "lin", password: "wrong" })
        .then((value) => { w.__outcome = { value }; }, (thrown: unknown) => { w.__outcome = { thrown }; });
    });
    const outcome = () => page.evaluate(() => (window as unknown as { __outcome?: unknown }).__outcome);
    const lastLogin = () => host.calls.filter((c) => c.command === "login").at(-1)!;
    // A round trip through the script: whatever was posted before it has been handled.
    const roundTrip = () => page.evaluate(() => window.__VORN_IPC__!.invoke("announcements"));

    await ask();
    await expect.poll(() => host.calls.filter((c) => c.command === "login").length).toBe(1);
    const first = lastLogin();
    const success = { ok: true, value: { kind: "ok" } };
    // The same id from another document (the page before a reload) settles nothing.
    await host.post({ kind: "reply", doc: "0".repeat(32), id: first.id, reply: success });
    await host.post({ kind: "reply", doc: 7, id: first.id, reply: success });
    await roundTrip();
    expect(await outcome()).toBeUndefined();
    // This document's own reply does.
    await host.post({ kind: "reply", doc: first.doc, id: first.id, reply: { ok: false, error: { code: "server", message: "密码错误" } } });
    await expect.poll(outcome).toEqual({ thrown: { code: "server", message: "密码错误" } });
    // A reply that names no document is still taken (a window that does not echo it).
    await ask();
    await expect.poll(() => host.calls.filter((c) => c.command === "login").length).toBe(2);
    await host.post({ kind: "reply", id: lastLogin().id, failure: "refused" });
    await expect.poll(outcome).toEqual({ thrown: "refused" });

    // A reload is a new document: its own random doc, and the old document's reply for the new call's id
    // settles nothing.
    await page.reload();
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    await ask();
    await expect.poll(() => host.calls.filter((c) => c.command === "login").length).toBe(3);
    const fresh = lastLogin();
    expect(fresh.doc).toMatch(/^[0-9a-f]{32}$/);
    expect(fresh.doc).not.toBe(first.doc);
    await host.post({ kind: "reply", doc: first.doc, id: fresh.id, reply: success });
    await roundTrip();
    expect(await outcome()).toBeUndefined();
    await host.post({ kind: "reply", doc: fresh.doc, id: fresh.id, reply: success });
    await expect.poll(outcome).toEqual({ value: { kind: "ok" } });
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
