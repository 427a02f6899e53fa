// The page inside the window: a fake IPC object is injected before any page script.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openSession, screenshot, SIGNED_IN_STATE as SNAPSHOT, useStage } from "./harness";

const stage = useStage();

/** Installs a recording fake of the window's IPC object. `replies` maps a command to a reply
 *  script: an array of {ok} or {err} answers, the last one repeating. */
function fakeIpc(replies: Record<string, unknown[]>): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const snapshot = ${JSON.stringify(SNAPSHOT)};
    const calls = []; const handlers = {};
    window.__calls = calls;
    window.__emit = (event, payload) => (handlers[event] || []).slice().forEach((h) => h(payload));
    window.__VORN_IPC__ = {
      invoke(command, args) {
        calls.push({ command, args });
        const script = replies[command];
        const reply = script ? (script.length > 1 ? script.shift() : script[0]) : { ok: command === "get_state" || command === "refresh_account" ? snapshot : null };
        return new Promise((resolve, reject) => setTimeout(() => "err" in reply ? reject(reply.err) : resolve(reply.ok), 20));
      },
      listen(event, handler) {
        (handlers[event] = handlers[event] || []).push(handler);
        return Promise.resolve(() => { handlers[event] = handlers[event].filter((h) => h !== handler); });
      },
    };
  })();`;
}

const calls = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.map((c) => c.command));
const count = async (page: Page, command: string) => (await calls(page)).filter((c) => c === command).length;

const DEFAULT_REPLIES = {
  check_update: [{ err: { code: "unsupported", message: "这个版本没有接入自动更新。" } }],
  announcements: [{ ok: [] }],
  service_status: [{ err: { code: "network", message: "x" } }],
  release_info: [{ ok: { codex: null, codexIsNewer: false, mirror: null } }],
};

describe("inside the window", () => {
  it("ignores the query, asks for the self-test plan once and limits the context menu", async () => {
    const s = await openSession(stage.browser, { initScript: fakeIpc(DEFAULT_REPLIES) });
    const { page } = s;
    await page.goto(`${stage.served.origin}/?demo=signedout&update=available&open=account-menu&platform=windows`);
    const chip = page.locator(".line-chip");
    await expect.poll(() => chip.innerText()).toBe("线路较慢");
    expect(await chip.getAttribute("title")).toBe("2000 ms · 点击重新检测");
    expect(await page.getByRole("button", { name: "账户：lin" }).innerText()).toMatch(/林\s*lin\s*余额 ¥3\.20/);
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await page.locator("html").getAttribute("data-platform")).toBe("macos");
    await page.waitForTimeout(500);
    expect(await count(page, "selftest_plan")).toBe(1);
    expect(await count(page, "get_state")).toBe(1);
    expect(stage.served.requests.some((p) => p.includes("preview-"))).toBe(false);
    expect(await page.getByText("有新版本").count()).toBe(0);

    const prevented = (selector: string) =>
      page.evaluate((sel) => {
        const target = document.querySelector(sel)!;
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      }, selector);
    expect(await prevented(".home-title")).toBe(true);
    await page.evaluate(() => {
      const input = document.createElement("input");
      input.id = "probe";
      const text = document.createElement("p");
      text.className = "selectable";
      text.innerHTML = "<b id='inner'>x</b>";
      document.querySelector(".content")!.append(input, text);
    });
    expect(await prevented("#probe")).toBe(false);
    expect(await prevented("#inner")).toBe(false);

    // A state-changed event replaces the whole snapshot.
    await page.evaluate((snap) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit("state-changed", { ...snap, loggedIn: false, account: null }), SNAPSHOT);
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    expect(await page.getByLabel("用户名或邮箱").inputValue()).toBe("lin");
    expect(await page.locator(".auth-alt").innerText()).toBe("忘记密码");
    expect(await page.locator(".auth-foot").innerText()).toBe("relay.vorn.example");
    await s.finish();
  });

  it("an unauthorized answer shows its message and brings back the login screen", async () => {
    const s = await openSession(stage.browser, {
      initScript: fakeIpc({
        ...DEFAULT_REPLIES,
        refresh_account: [{ err: { code: "unauthorized", message: "登录已失效，请重新登录。" } }],
        get_state: [{ ok: SNAPSHOT }, { ok: { ...SNAPSHOT, loggedIn: false, account: null } }],
      }),
    });
    const { page } = s;
    await page.goto(`${stage.served.origin}/`);
    await page.locator(".line-chip").click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("登录已失效，请重新登录。");
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    expect(await count(page, "get_state")).toBe(2);
    await s.finish();
  });

  it("a failed first read shows the boot error, and retry reads again", async () => {
    const s = await openSession(stage.browser, {
      initScript: fakeIpc({ ...DEFAULT_REPLIES, get_state: [{ err: "state launcher not managed for get_state" }, { ok: SNAPSHOT }] }),
    });
    const { page } = s;
    await page.goto(`${stage.served.origin}/`);
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("state launcher not managed for get_state");
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    await s.finish();
  });

  it("an incomplete first snapshot is a failed read with retry, never a blank page", async () => {
    const s = await openSession(stage.browser, {
      initScript: fakeIpc({ ...DEFAULT_REPLIES, get_state: [{ ok: { loggedIn: true } }, { ok: { ...SNAPSHOT, codex: { installed: "yes" } } }, { ok: SNAPSHOT }] }),
    });
    const { page } = s;
    await page.goto(`${stage.served.origin}/`);
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("Vorn 的内核返回的状态无法识别（version），请重试。");
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("Vorn 的内核返回的状态无法识别（codex.installed），请重试。");
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    expect(await count(page, "get_state")).toBe(3);
    await s.finish();
  });

  it("an incomplete snapshot in an event or a refresh leaves the page as it was; a whole one afterwards is taken", async () => {
    const s = await openSession(stage.browser, {
      initScript: fakeIpc({ ...DEFAULT_REPLIES, refresh_account: [{ ok: { ...SNAPSHOT, line: null } }, { ok: SNAPSHOT }] }),
    });
    const { page } = s;
    const emit = (payload: unknown) =>
      page.evaluate((p) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit("state-changed", p), payload);
    await page.goto(`${stage.served.origin}/`);
    const chip = page.locator(".line-chip");
    await expect.poll(() => chip.innerText()).toBe("线路较慢");
    for (const broken of [{ loggedIn: true }, { ...SNAPSHOT, config: undefined }, { ...SNAPSHOT, line: { ok: true, latencyMs: "fast", message: null } }]) {
      await emit(broken);
    }
    // The chip's refresh answers an incomplete snapshot first.
    await chip.click();
    await expect.poll(() => count(page, "refresh_account")).toBe(1);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    expect(await chip.innerText()).toBe("线路较慢");
    expect(await page.getByRole("button", { name: "账户：lin" }).isVisible()).toBe(true);
    await emit({ ...SNAPSHOT, line: { ok: false, latencyMs: null, message: "连不上" } });
    await expect.poll(() => chip.innerText()).toBe("线路连不上");
    await emit({ ...SNAPSHOT, loggedIn: false, account: null });
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    await s.finish();
  });

  it("a screen that fails while drawing shows its error with retry instead of a blank page; retry draws afresh", async () => {
    // A key list whose row lacks its fields makes the keys page throw while drawing.
    const s = await openSession(stage.browser, { initScript: fakeIpc({ ...DEFAULT_REPLIES, api_keys: [{ ok: [{ id: 1 }] }] }) });
    const { page } = s;
    await page.goto(`${stage.served.origin}/`);
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    await page.getByRole("button", { name: "API 密钥" }).click();
    await expect.poll(() => page.getByRole("alert").innerText()).toMatch(/^界面出错了：/);
    expect(await count(page, "get_state")).toBe(1);
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.locator(".line-chip").isVisible()).toBe(true);
    expect(await count(page, "get_state")).toBe(2);
    // The shell starts afresh on its home page.
    expect(await page.getByRole("button", { name: "工作台" }).getAttribute("aria-current")).toBe("page");
    expect(await page.getByRole("alert").count()).toBe(0);
    // React reports the error it caught; that report is the one expected problem.
    const caught = s.problems.filter((p) => p.includes("Cannot read properties of undefined"));
    expect(caught.length).toBeGreaterThan(0);
    s.problems.splice(0, s.problems.length, ...s.problems.filter((p) => !caught.includes(p)));
    await s.finish();
  });

  it("a page of the application's own origin without the IPC object never shows demo data", async () => {
    const s = await openSession(stage.browser, { allowHosts: ["vorn.localhost"] });
    const { page } = s;
    const before = stage.served.requests.length;
    await page.goto(`http://vorn.localhost:${stage.served.port}/?demo=ready&still=1`);
    await expect.poll(() => page.getByRole("alert").innerText()).toBe(
      "界面没有连上 Vorn 的内核，请关闭 Vorn 后重新打开。",
    );
    expect(await page.getByRole("button", { name: "重试" }).isVisible()).toBe(true);
    expect(stage.served.requests.slice(before).some((p) => p.includes("preview-"))).toBe(false);
    await screenshot(page, "boot-error");
    await s.finish();
  });

  it("window focus refreshes at most every 20 s, and a prompted version is not offered again", async () => {
    const update = { version: "0.8.0", current: "0.7.0", notes: null };
    const s = await openSession(stage.browser, { initScript: fakeIpc({ ...DEFAULT_REPLIES, check_update: [{ ok: update }] }) });
    const { page } = s;
    await page.clock.install();
    await page.goto(`${stage.served.origin}/`);
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await dialog.locator(".update-notes").count()).toBe(0);
    await dialog.getByRole("button", { name: "暂不更新" }).click();
    await expect.poll(() => dialog.count()).toBe(0);

    const focusAfter = async (ms: number) => {
      await page.clock.fastForward(ms);
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForTimeout(100);
    };
    // Real time also passes between the steps, so each step keeps a margin of seconds.
    await focusAfter(10_000);
    expect(await count(page, "refresh_account")).toBe(0);
    await focusAfter(12_000);
    expect(await count(page, "refresh_account")).toBe(1);
    await focusAfter(5_000);
    expect(await count(page, "refresh_account")).toBe(1);
    await focusAfter(20_000);
    expect(await count(page, "refresh_account")).toBe(2);
    expect(await count(page, "check_update")).toBe(1);

    // Older than 10 minutes: focus checks again, but the version was already offered.
    await focusAfter(600_000);
    await expect.poll(() => count(page, "check_update")).toBe(2);
    await page.waitForTimeout(200);
    expect(await dialog.count()).toBe(0);
    expect(await page.locator(".topbar .chip", { hasText: "有新版本" }).getAttribute("title")).toBe("Vorn 0.8.0");
    await s.finish();
  });

  it("remote texts are shown as text, never as markup", async () => {
    const notes = '<img src="x" onerror="window.__pwned = 1">\n第二行';
    const s = await openSession(stage.browser, {
      initScript: fakeIpc({
        ...DEFAULT_REPLIES,
        check_update: [{ ok: { version: "0.8.0", current: "0.7.0", notes } }],
        get_state: [{ ok: { ...SNAPSHOT, account: { ...SNAPSHOT.account, username: "<b>lin</b>", displayName: "" } } }],
      }),
    });
    const { page } = s;
    await page.goto(`${stage.served.origin}/`);
    const shown = page.getByRole("dialog").locator(".update-notes");
    await expect.poll(() => shown.innerText()).toBe('<img src="x" onerror="window.__pwned = 1">\n第二行');
    expect(await shown.locator("img").count()).toBe(0);
    // The modal dialog hides the rest of the page from role queries, so read the account button by class.
    expect(await page.locator(".account").getAttribute("aria-label")).toBe("账户：<b>lin</b>");
    expect(await page.locator(".account .avatar").innerText()).toBe("<");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await s.finish();
  });
});
