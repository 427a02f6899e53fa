// The information pages: announcements (and, as they land, the other pages of the 服务 group).
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openFrozen, openPreview, openSession, screenshot, textNow, useStage, type Session } from "./harness";

const stage = useStage();

const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const nav = (page: Page, label: string) => page.getByRole("navigation", { name: "导航" }).getByRole("button", { name: label });

const SNAPSHOT = {
  version: "0.7.0", platform: "windows", canInstall: true, sandbox: false, loggedIn: true,
  account: { id: 7, username: "lin", displayName: "林", emailMasked: null, group: "default", balanceText: "$3.00", balance: 3, syncedAt: 1_765_000_000_000 },
  site: { systemName: "Vorn", origin: "https://relay.vorn.example", docsUrl: null, registerEnabled: true },
  codex: { installed: true, path: "C:\\Codex\\ChatGPT.exe", version: "26.1111", running: false, needsRestart: false, source: "auto" },
  config: {
    managed: true, group: "default", model: "gpt-5-codex", effort: "high", chinese: true, keyHint: "sk-…a1b2", configPath: "C:\\c.toml",
    appliedAt: 1, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
  },
  line: { ok: true, latencyMs: 120, message: null },
  prefs: { group: "default", model: "gpt-5-codex", effort: "high", chinese: true },
  lastUsername: null,
};

/**
 * A window IPC object answering from scripts: each command's list of answers ({ok} or {err}) is used in
 * order, its last one repeating; commands without a script answer harmless defaults.
 */
function windowIpc(replies: Record<string, unknown[]>): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const snapshot = ${JSON.stringify(SNAPSHOT)};
    window.__calls = [];
    const defaults = { get_state: snapshot, refresh_account: snapshot, check_update: null, announcements: [],
      release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [] };
    window.__VORN_IPC__ = {
      invoke(command, args) {
        window.__calls.push([command, args]);
        const script = replies[command];
        const reply = script ? (script.length > 1 ? script.shift() : script[0]) : { ok: command in defaults ? defaults[command] : null };
        return new Promise((resolve, reject) => setTimeout(() => ("err" in reply ? reject(reply.err) : resolve(reply.ok)), 30));
      },
      listen() { return Promise.resolve(() => undefined); },
    };
  })();`;
}

async function openWindow(replies: Record<string, unknown[]>): Promise<Session> {
  const s = await openSession(stage.browser, { initScript: windowIpc(replies) });
  await s.page.goto(`${stage.served.origin}/`);
  return s;
}

const entries = (page: Page) => page.locator(".news-list .news-item");
const unread = (page: Page) => page.locator(".news-list").getByRole("img", { name: "未读" });

describe("announcements page", { timeout: 60_000 }, () => {
  it("lists the news with unread marks that stay until the user comes back", async () => {
    const s = await openPreview(stage, "page=announcements");
    const { page } = s;
    await expect.poll(() => entries(page).count()).toBe(3);
    expect(await page.getByRole("heading", { level: 1 }).innerText()).toBe("公告");
    expect(await entries(page).locator("time").allInnerTexts()).toEqual(["12-12", "12-08", "11-30"]);
    expect(await entries(page).nth(1).locator(".news-extra").innerText()).toBe("已完成");
    expect(await entries(page).nth(0).locator(".news-extra").count()).toBe(0);
    expect(await unread(page).count()).toBe(1);
    // Read now: the side bar's pip goes at once, the mark stays while the page is open.
    await expect.poll(() => nav(page, "公告").getByRole("img", { name: "有新公告" }).count()).toBe(0);
    await screenshot(page, "announcements");
    expect(await a11y(page)).toEqual([]);
    await nav(page, "工作台").click();
    await nav(page, "公告").click();
    await expect.poll(() => entries(page).count()).toBe(3);
    expect(await unread(page).count()).toBe(0);
    await s.finish();
  });

  it("says so when there is no news", async () => {
    const s = await openPreview(stage, "page=announcements&news=none");
    const { page } = s;
    await expect.poll(() => textNow(page.locator(".news-empty"))).toBe("暂无公告");
    await screenshot(page, "announcements-empty");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows placeholders while the first load runs", async () => {
    const s = await openFrozen(stage, "page=announcements", ".page-title");
    const { page } = s;
    const busy = page.getByRole("status", { name: "正在读取公告" });
    expect(await busy.getAttribute("aria-busy")).toBe("true");
    expect(await busy.locator(".news-item").count()).toBe(3);
    await screenshot(page, "announcements-loading");
    await s.finish();
  });

  it("shows a failed first load with 重试, then odd entries as they are", async () => {
    const s = await openWindow({
      announcements: [
        { err: { code: "network", message: "连不上 relay.vorn.example，请检查网络。" } },
        { ok: [{ id: "a".repeat(64), date: "不是日期", content: "第一行\n第二行", extra: "", kind: "default", isNew: false }] },
      ],
    });
    const { page } = s;
    await nav(page, "公告").click();
    const alert = page.locator(".news-failed").getByRole("alert");
    await expect.poll(() => textNow(alert)).toBe("连不上 relay.vorn.example，请检查网络。");
    await screenshot(page, "announcements-error");
    expect(await a11y(page)).toEqual([]);
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => entries(page).count()).toBe(1);
    const entry = entries(page).first();
    expect(await entry.locator("time").innerText()).toBe("");
    expect(await entry.locator("time").getAttribute("datetime")).toBe("不是日期");
    expect(await entry.locator(".news-content").innerText()).toBe("第一行\n第二行");
    expect(await entry.locator(".news-extra").count()).toBe(0);
    await s.finish();
  });
});
