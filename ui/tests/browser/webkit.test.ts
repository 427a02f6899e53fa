// The Linux window's start-up script in Chromium: the core (app/shell/ipc_core.js) with the WebKitGTK
// transport (app/shell/ipc_webkit.js), the very files the program compiles in, put together as it does,
// with the served page's origin in place of the window's own. A stand-in for WebKitGTK's message handler
// answers as the window does: a promise of the dispatcher's envelope as JSON text, or a rejection with
// the channel's refusal; events come in as the window's event script hands them over.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { openSession, SIGNED_IN_STATE as SNAPSHOT, useStage } from "./harness";

const stage = useStage();

const shellFile = (name: string) => readFileSync(resolve(__dirname, "../../../app/shell", name), "utf8");
const CORE = shellFile("ipc_core.js");
const TRANSPORT = shellFile("ipc_webkit.js");

function startupScript(token: string, origin: string): string {
  const places: [string, string][] = [
    ['"__VORN_IPC_TOKEN__"', JSON.stringify(token)],
    ['"__VORN_APP_ORIGIN__"', JSON.stringify(origin)],
    ["__VORN_IPC_TRANSPORT__", TRANSPORT],
  ];
  let script = CORE;
  for (const [place, text] of places) script = script.replace(place, () => text);
  return script;
}

/** WebKitGTK's page side: postMessage hands the text to the host stand-in and settles with its answer
 *  (a rejection carries the refusal as an Error's message, as webkit_script_message_reply_return_error_message does). */
const HANDLER = `(() => {
  const ask = (text) => window.__hostAsk(text).then((a) => { if (a.error !== undefined) throw new Error(a.error); return a.reply; });
  window.webkit = { messageHandlers: { vornIpc: { postMessage: ask } } };
})();`;

/** The window's event script (ipc_event_script) for the served origin. */
const eventScript = (origin: string, event: string, payload: unknown) =>
  `(() => { if (\`\${location.protocol}//\${location.host}\` === ${JSON.stringify(origin)} && window.__VORN_IPC_DISPATCH__) window.__VORN_IPC_DISPATCH__(${JSON.stringify(event)}, ${JSON.stringify(payload)}); })();`;

const ANSWERS: Record<string, unknown> = {
  get_state: { ok: true, value: SNAPSHOT },
  refresh_account: { ok: true, value: SNAPSHOT },
  check_update: { ok: false, error: { code: "unsupported", message: "这个版本没有接入自动更新。" } },
  announcements: { ok: true, value: [] },
  service_status: { ok: false, error: { code: "network", message: "x" } },
  release_info: { ok: true, value: { codex: null, codexIsNewer: false, mirror: null } },
  api_key_reveal: { ok: false, error: { code: "unauthorized", message: "登录已失效，请重新登录。" } },
  frobnicate: { ok: false, rejected: "no command named `frobnicate`" },
};

describe("the Linux window's start-up script", () => {
  it("boots the page in desktop mode, carries commands, refusals, events and drags", async () => {
    const token = randomBytes(16).toString("hex");
    const origin = stage.served.origin;
    const s = await openSession(stage.browser, { initScript: `${HANDLER}\n${startupScript(token, origin)}` });
    const { page } = s;
    const received: Record<string, unknown>[] = [];
    await page.exposeFunction("__hostAsk", (text: string) => {
      const message = JSON.parse(text) as Record<string, unknown>;
      received.push(message);
      if (message.token !== token) return { error: "refused" };
      if (message.kind === "drag") return { reply: null };
      if (message.command === "login") return { error: "refused" };
      return { reply: JSON.stringify(ANSWERS[message.command as string] ?? { ok: true, value: null }) };
    });
    await page.goto(`${origin}/?demo=signedout&platform=windows`);
    await expect.poll(() => page.locator(".line-chip").innerText()).toBe("线路较慢");
    expect(stage.served.requests.some((p) => p.includes("preview-"))).toBe(false);
    expect(received[0]).toEqual({ token, kind: "invoke", command: "get_state", args: {} });
    expect(received.every((m) => Object.keys(m)[0] === "token" && m.token === token)).toBe(true);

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

    // The window's event script reaches the page's listeners: a signed-out snapshot shows the login screen.
    await page.evaluate(eventScript(origin, "state-changed", { ...SNAPSHOT, loggedIn: false, account: null }));
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);

    // A primary press on the login screen's drag strip asks the window to move.
    const strip = (await page.locator("[data-drag-region]").first().boundingBox())!;
    await page.mouse.click(strip.x + 4, strip.y + strip.height / 2);
    await expect.poll(() => received.filter((m) => m.kind === "drag")).toEqual([{ token, kind: "drag" }]);
    await s.finish();
  });

  it("a page of another origin gets no channel and no event entry point", async () => {
    const origin = stage.served.origin;
    const s = await openSession(stage.browser, {
      initScript: `${HANDLER}\n${startupScript("t", origin.replace("127.0.0.1", "localhost"))}`,
    });
    const { page } = s;
    await page.exposeFunction("__hostAsk", () => ({ reply: "null" }));
    await page.goto(`${origin}/?still=1`);
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    expect(await page.evaluate(() => ["__VORN_IPC__", "__VORN_IPC_DISPATCH__"].filter((name) => name in window))).toEqual([]);
    await s.finish();
  });
});
