// Inside the window, with a scripted native side: every command these screens call can fail
// with an AppError, and each failure lands where it belongs.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openSession, useStage, type Session } from "./harness";

const stage = useStage();

const SNAPSHOT = {
  version: "0.7.0", platform: "windows", canInstall: true, sandbox: false, loggedIn: true,
  account: { id: 7, username: "lin", displayName: "林", emailMasked: null, group: "default", balanceText: "¥0.00", balance: 0, syncedAt: 1_765_000_000_000 },
  site: { systemName: "Vorn", origin: "https://relay.vorn.example", docsUrl: null, registerEnabled: true },
  codex: { installed: true, path: "C:\\Codex\\ChatGPT.exe", version: "26.1111", running: false, needsRestart: false, source: "auto" },
  config: {
    managed: true, group: "default", model: "gpt-5-codex", effort: "high", chinese: false, keyHint: "sk-…a1b2", configPath: "C:\\c.toml",
    appliedAt: 1, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
  },
  line: { ok: true, latencyMs: 120, message: null },
  prefs: { group: "default", model: "gpt-5-codex", effort: "high", chinese: false },
  lastUsername: null,
};

const CLAUDE = {
  cliPath: null, managed: false, invalid: true, otherUrl: null, group: null, model: null, keyHint: null,
  configPath: "C:\\Users\\lin\\.claude\\settings.json", appliedAt: null, backupDir: null, otherAccount: false,
};
const GROUPS = [{ name: "default", desc: "" }];
const MODELS = [{ id: "gpt-5-codex", hint: null, recommended: true, native: true, bridge: false, vendor: "GPT", preferred: true }];
const err = (code: string, message: string) => ({ err: { code, message } });

/** A recording fake of the window's IPC object. Each command's script is a list of answers
 *  ({ok}, {err}, optionally with events sent first), the last one repeating. */
function fakeIpc(replies: Record<string, unknown[]>, snapshot: object = SNAPSHOT): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const snapshot = ${JSON.stringify(snapshot)};
    const handlers = {};
    window.__calls = [];
    const emit = (event, payload) => (handlers[event] || []).slice().forEach((h) => h(payload));
    const defaults = { get_state: snapshot, refresh_account: snapshot, check_update: null, announcements: [], release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [] };
    window.__VORN_IPC__ = {
      invoke(command, args) {
        window.__calls.push(command);
        const script = replies[command];
        const reply = script ? (script.length > 1 ? script.shift() : script[0]) : { ok: command in defaults ? defaults[command] : null };
        return new Promise((resolve, reject) => setTimeout(() => {
          (reply.events || []).forEach(([event, payload]) => emit(event, payload));
          "err" in reply ? reject(reply.err) : resolve(reply.ok);
        }, 60));
      },
      listen(event, handler) {
        (handlers[event] = handlers[event] || []).push(handler);
        return Promise.resolve(() => { handlers[event] = handlers[event].filter((h) => h !== handler); });
      },
    };
  })();`;
}

async function openWith(replies: Record<string, unknown[]>, snapshot?: object): Promise<Session> {
  const s = await openSession(stage.browser, { initScript: fakeIpc(replies, snapshot) });
  await s.page.goto(`${stage.served.origin}/`);
  return s;
}

const toast = (page: Page) => page.locator(".toast").innerText();
const dialog = (page: Page) => page.getByRole("dialog");
const nav = (page: Page, name: string) => page.locator(".nav").getByRole("button", { name }).click();
const calls = (page: Page, command: string) =>
  page.evaluate((c) => (window as unknown as { __calls: string[] }).__calls.filter((x) => x === c).length, command);

describe("failures inside the window", () => {
  it("home: a failed launch is an error toast; the Claude status shows its load error and retries", async () => {
    const s = await openWith({
      launch_codex: [err("not_found", "没有找到 Codex 桌面版。")],
      claude_status: [err("io", "读写文件失败：拒绝访问"), { ok: CLAUDE }],
      claude_remove: [err("sandbox_guard", "沙盒模式下不允许改动真实的 Claude Code 配置目录。")],
    });
    const { page } = s;
    await page.getByRole("button", { name: "启动 Codex" }).click();
    await expect.poll(() => toast(page)).toBe("没有找到 Codex 桌面版。");
    expect(await page.locator(".toast").getAttribute("data-kind")).toBe("error");
    // A zero balance is marked, and the status row falls back to the overall status without data.
    expect(await page.locator(".codex-panel .home-card strong").getAttribute("class")).toContain("warn");
    expect(await page.locator(".codex-panel .home-card").innerText()).toContain("默认");

    await page.getByRole("radio", { name: "Claude Code" }).click();
    const panel = page.locator(".tool-panel:not([hidden])");
    await expect.poll(() => panel.getByRole("alert").innerText()).toBe("读写文件失败：拒绝访问");
    await panel.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => panel.locator(".home-title").innerText()).toBe("尚未配置");
    expect(await panel.getByRole("alert").innerText()).toBe("Claude Code 的设置文件无法读取，一键配置时会先备份再重建");
    expect(await panel.locator(".home-card").innerText()).toContain("未检测到");
    await s.finish();
  });

  it("one-click: groups and models fail inline with retry; a run failing before any progress marks the key step", async () => {
    const s = await openWith({
      list_groups: [err("network", "连不上服务器，请检查网络或代理设置。"), { ok: GROUPS }],
      list_models: [err("server", "网站暂时出了点问题，请稍后重试。"), { ok: MODELS }],
      one_click: [err("invalid_input", "所选分组当前不可用，请重新选择。")],
    });
    const { page } = s;
    await page.locator(".codex-panel").getByRole("button", { name: "一键配置" }).click();
    await expect.poll(() => dialog(page).getByRole("alert").innerText()).toBe("连不上服务器，请检查网络或代理设置。 重试");
    expect(await dialog(page).locator("#oneclick-model").innerText()).toContain("请先选择分组");
    expect(await dialog(page).getByRole("button", { name: "保存并配置" }).isDisabled()).toBe(true);
    await dialog(page).getByRole("button", { name: "重试" }).click();
    await expect.poll(() => dialog(page).getByRole("alert").innerText()).toBe("网站暂时出了点问题，请稍后重试。 重试");
    await dialog(page).getByRole("button", { name: "重试" }).click();
    await expect.poll(() => dialog(page).locator("#oneclick-model").innerText()).toContain("gpt-5-codex");
    expect(await dialog(page).getByRole("radio", { name: "高", exact: true }).getAttribute("aria-checked")).toBe("true");
    expect(await dialog(page).getByRole("switch").getAttribute("aria-checked")).toBe("false");
    await dialog(page).getByRole("button", { name: "保存并配置" }).click();
    await expect.poll(() => dialog(page).getByRole("heading").innerText()).toBe("配置未完成");
    expect(await dialog(page).locator(".step").evaluateAll((els) => els.map((e) => e.getAttribute("data-state")))).toEqual(["fail", "pending", "pending"]);
    expect(await dialog(page).getByRole("alert").innerText()).toBe("所选分组当前不可用，请重新选择。");
    await s.finish();
  });

  it("install: a cancelled file choice does nothing; a failed verification keeps the native side's mark", async () => {
    const pkg = { path: "C:\\Downloads\\Codex.zip", name: "Codex.zip", sizeBytes: 2048, kind: "zip", source: "picked" };
    const s = await openWith(
      {
        choose_codex_package: [{ ok: null }, { ok: pkg }],
        install_codex: [{
          err: { code: "invalid_input", message: "安装包没有通过验证。" },
          events: [
            ["install-progress", { step: "unpack", state: "done", note: "版本 26.2" }],
            ["install-progress", { step: "verify", state: "fail", note: "签名不对" }],
          ],
        }],
      },
      { ...SNAPSHOT, codex: { ...SNAPSHOT.codex, installed: false, path: null, version: null, source: null } },
    );
    const { page } = s;
    await nav(page, "安装与更新");
    const pick = page.getByRole("button", { name: "选择文件" });
    await pick.click();
    await expect.poll(() => calls(page, "choose_codex_package")).toBe(1);
    await expect.poll(() => pick.isEnabled()).toBe(true);
    expect(await dialog(page).count()).toBe(0);
    expect(await page.locator(".toast").count()).toBe(0);
    await pick.click();
    await expect.poll(() => dialog(page).getByRole("heading").innerText()).toBe("安装未完成");
    expect(await dialog(page).locator(".step").evaluateAll((els) => els.map((e) => e.getAttribute("data-state")))).toEqual(["done", "fail", "pending"]);
    expect(await dialog(page).locator(".step-note").allInnerTexts()).toEqual(["版本 26.2", "签名不对"]);
    expect(await dialog(page).getByRole("alert").innerText()).toBe("安装包没有通过验证。");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await s.finish();
  });

  it("configuration and diagnosis: failures are toasts or the page's message, and the run can start again", async () => {
    const s = await openWith({
      open_config_file: [err("not_found", "还没有配置文件，请先完成一键配置。")],
      switch_official: [err("io", "读写文件失败：拒绝访问")],
      diagnose: [err("network", "连接超时，请检查网络后重试。"), { ok: [{ key: "site", title: "网站", status: "skip", detail: "" }] }],
      open_logs: [err("io", "读写文件失败：找不到日志")],
    });
    const { page } = s;
    await nav(page, "配置与备份");
    await page.getByRole("button", { name: "打开", exact: true }).click();
    await expect.poll(() => toast(page)).toBe("还没有配置文件，请先完成一键配置。");
    await page.getByRole("button", { name: "切换…" }).click();
    await dialog(page).getByRole("button", { name: "切换" }).click();
    await expect.poll(() => toast(page)).toBe("读写文件失败：拒绝访问");
    expect(await dialog(page).count()).toBe(0);
    expect(await page.locator(".config .row").nth(2).innerText()).toContain("移除 Vorn 配置，恢复 ChatGPT 账号登录");

    await nav(page, "诊断与修复");
    await page.getByRole("button", { name: "查看日志" }).click();
    await expect.poll(() => toast(page)).toBe("读写文件失败：找不到日志");
    await page.getByRole("button", { name: "开始诊断" }).click();
    await expect.poll(() => page.locator(".diagnose [role=alert]").innerText()).toBe("连接超时，请检查网络后重试。");
    await page.getByRole("button", { name: "开始诊断" }).click();
    await expect.poll(() => page.locator(".diag-foot").innerText()).toBe("全部通过");
    await s.finish();
  });
});
