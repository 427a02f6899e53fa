// The home screen: the Codex panel in each of its states, the Claude Code panel and its set-up dialog.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openPreview, openSession, screenshot, useStage, whileTimeStands, type Session } from "./harness";

const stage = useStage();
const open = (query: string): Promise<Session> => openPreview(stage, query);

/** Screenshot of the state, and no serious accessibility finding apart from the palette's contrasts. */
async function look(page: Page, name: string) {
  await screenshot(page, name);
  // Colour contrasts come from the fixed palette; the side bar is the shell's, with the account button's name fixed there.
  expect(JSON.stringify(await axeFindings(page, ["color-contrast"], [".sidebar"]))).toBe("[]");
}

const text = (page: Page, selector: string) => page.locator(selector).first().innerText();
const flat = (s: string) => s.replace(/\s+/g, " ").trim();
const buttons = async (page: Page, scope: string) =>
  (await page.locator(`${scope} .btn`).allInnerTexts()).map(flat);
const toast = (page: Page) => page.locator(".toast");
const activeText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

describe("Codex panel", () => {
  it("ready: the card tells balance, key, model status, app and language; starting shows the answer", async () => {
    const s = await open("demo=ready");
    const { page } = s;
    await expect.poll(() => text(page, ".codex-panel .home-title")).toBe("Codex 已就绪");
    expect(flat(await text(page, ".codex-panel .home-sub"))).toBe("gpt-5-codex · 中 · Codex 专线");
    await expect.poll(async () => flat(await text(page, ".codex-panel .home-card"))).toBe(
      "可用余额 $14.99 充值 密钥 sk-****7f3a 模型状态 正常 719 ms Codex 桌面版 26.1111 · 已安装 界面语言 简体中文",
    );
    expect(await page.locator(".codex-panel .home-card strong").getAttribute("title")).toMatch(/^同步于 \d\d:\d\d$/);
    await expect.poll(() => page.locator(".home-foot .news").innerText()).toContain("Claude 模型已接入 Codex 专线");
    await look(page, "home-ready");

    await whileTimeStands(page, async () => {
      await page.getByRole("button", { name: "启动 Codex" }).click();
      await expect.poll(() => page.locator(".codex-panel .btn[data-busy]").innerText()).toContain("正在启动…");
      expect(await page.getByRole("button", { name: "一键配置" }).first().isDisabled()).toBe(true);
    });
    await expect.poll(() => toast(page).innerText()).toBe("Codex 已启动");
    expect(flat(await text(page, ".codex-panel .home-card"))).toContain("26.1111 · 运行中");

    await page.locator(".kv-link").click();
    await expect.poll(() => page.getByRole("button", { name: "服务状态" }).getAttribute("aria-current")).toBe("page");
    await s.finish();
  });

  it.each([
    ["demo=restart", "重启 Codex", ["配置已更新，重启 Codex 后生效"], []],
    ["demo=ready&open=bridge", "启动 Codex", ["本机转换运行中，使用 Codex 时请保持 Vorn 运行"], []],
    ["demo=ready&open=bridge-down", "启动 Codex", [], ["本机转换未运行，请重新打开 Vorn"]],
    ["demo=ready&open=other-account", "启动 Codex", ["当前配置使用的是其他账号的密钥，重新一键配置后改用本账号"], []],
    ["demo=ready&open=model-unsupported", "启动 Codex", [], ["当前模型需通过本机转换使用，请重新一键配置"]],
    ["demo=linefail", "启动 Codex", [], ["连不上 www.vorn.example，请检查网络或代理设置。"]],
  ])("ready with %s shows its notes and alerts", async (query, launch, notes, alerts) => {
    const s = await open(query);
    const { page } = s;
    await expect.poll(() => page.locator(".codex-panel .home-cta .btn").first().innerText()).toBe(launch);
    expect(await page.locator(".codex-panel .home-note").allInnerTexts()).toEqual(notes);
    expect(await page.locator(".codex-panel [role=alert]").allInnerTexts()).toEqual(alerts);
    if (query === "demo=linefail") {
      // Without service status data the status row has no value.
      expect(flat(await text(page, ".codex-panel .home-card"))).toContain("服务状态 —");
    }
    await screenshot(page, `home-${query.replace(/[=&]/g, "-")}`);
    await s.finish();
  });

  it("a restart runs with restart on and says so while it runs", async () => {
    const s = await open("demo=restart&open=bridge");
    const { page } = s;
    const restart = page.getByRole("button", { name: "重启 Codex" });
    // The state arrives on the running clock; only the restart itself runs while time stands.
    await expect.poll(() => restart.isEnabled()).toBe(true);
    await whileTimeStands(page, async () => {
      await restart.click();
      await expect.poll(() => page.locator(".codex-panel .btn[data-busy]").innerText()).toContain("正在重启…");
    });
    await expect.poll(() => toast(page).innerText(), { timeout: 8000 }).toBe("Codex 已重启，新配置已生效");
    await expect.poll(() => page.locator(".codex-panel .home-note").allInnerTexts()).toEqual([
      "本机转换运行中，使用 Codex 时请保持 Vorn 运行",
    ]);
    await s.finish();
  });

  it.each([
    ["demo=nocodex", "已内置安装包 ChatGPT.zip · 584 MB", ["安装 Codex", "选择其他安装包"], null, "已安装？选择位置 · 前往官网下载（需国际网络）"],
    ["demo=nocodex&pkg=none", "自动下载、验证并安装 · 633 MB", ["下载并安装"], null, "夸克网盘下载 · 已安装？选择位置 · 前往官网下载（需国际网络）"],
    ["demo=nocodex&pkg=none&remote=none", "请先从夸克网盘下载安装包", ["下载安装包", "选择安装包"], "提取码 v7k2 复制", "已安装？选择位置 · 前往官网下载（需国际网络）"],
    ["demo=nocodex&pkg=none&remote=none&mirror=nocode&open=mirror-opened", "下载完成后，点击“选择安装包”", ["下载安装包", "选择安装包"], null, "已安装？选择位置 · 前往官网下载（需国际网络）"],
    ["demo=nocodex&pkg=none&remote=none&mirror=none", "选择 Codex 安装包后自动安装", ["选择安装包", "已安装？选择位置"], null, "前往官网下载（需国际网络）"],
  ])("not installed, %s", async (query, sub, cta, code, links) => {
    const s = await open(query);
    const { page } = s;
    await expect.poll(() => text(page, ".codex-panel .home-title")).toBe("尚未安装 Codex");
    await expect.poll(async () => flat(await text(page, ".codex-panel .home-sub"))).toBe(sub);
    expect(await buttons(page, ".codex-panel .home-cta")).toEqual(cta);
    expect(await page.locator(".home-cta .btn").first().getAttribute("data-variant")).toBe(query.includes("mirror-opened") ? "line" : "solid");
    const codeLine = page.locator(".home-code");
    expect(code === null ? await codeLine.count() : flat(await codeLine.innerText())).toBe(code ?? 0);
    expect(flat(await text(page, ".codex-panel .home-links"))).toBe(links);
    expect(flat(await text(page, ".codex-panel .home-card"))).toContain("Codex 桌面版 未安装 界面语言 未配置");
    await look(page, `home-${query.replace(/[=&]/g, "-")}`);
    await s.finish();
  });

  it("opening the mirror copies nothing without a code, then makes the package choice the next step", async () => {
    const s = await open("demo=nocodex&pkg=none&remote=none&mirror=nocode");
    const { page } = s;
    await page.getByRole("button", { name: "下载安装包" }).click();
    await expect.poll(() => toast(page).innerText()).toBe("已打开夸克网盘");
    expect(flat(await text(page, ".codex-panel .home-sub"))).toBe("下载完成后，点击“选择安装包”");
    expect(await page.getByRole("button", { name: "选择安装包" }).getAttribute("data-variant")).toBe("solid");
    await s.finish();
  });

  it("installing the local package runs the steps and offers one-click configuration, by keyboard", async () => {
    const s = await open("demo=nocodex");
    const { page } = s;
    const install = page.getByRole("button", { name: "安装 Codex" });
    await install.focus();
    const dialog = page.getByRole("dialog");
    await whileTimeStands(page, async () => {
      await page.keyboard.press("Enter");
      await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("正在安装 Codex");
      expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
      expect(flat(await dialog.locator(".dlg-sub").innerText())).toBe("ChatGPT.zip · 584 MB");
      expect(await dialog.locator(".step-label").allInnerTexts()).toEqual(["解压安装包", "验证官方签名", "安装"]);
      await page.keyboard.press("Escape");
      expect(await dialog.isVisible()).toBe(true);
    });
    await expect.poll(() => dialog.getByRole("heading").innerText(), { timeout: 10_000 }).toBe("Codex 已安装");
    expect(await dialog.locator(".step").evaluateAll((els) => els.map((e) => e.getAttribute("data-state")))).toEqual(["done", "done", "done"]);
    expect(await dialog.locator(".step-note").allInnerTexts()).toEqual(["版本 26.1120.41243", "OpenAI 原版", "已安装"]);
    expect(flat(await dialog.locator(".dlg-sub").innerText())).toBe("ChatGPT.zip · 584 MB · 版本 26.1120.41243");
    await expect.poll(() => activeText(page)).toBe("一键配置");
    await look(page, "install-dialog-done");
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("一键配置");
    // Behind the dialogs the panel has moved on to its next state.
    expect(await page.locator(".codex-panel .home-title").innerText()).toBe("尚未配置");
    await s.finish();
  });
});

describe("tool switch", () => {
  it("arrow keys switch the panel, and the choice is remembered per sandbox flag", async () => {
    const s = await open("demo=ready");
    const { page } = s;
    const codex = page.getByRole("radio", { name: "Codex" });
    await expect.poll(() => codex.getAttribute("aria-checked")).toBe("true");
    await codex.focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => activeText(page)).toBe("Claude Code");
    expect(await page.locator(".codex-panel").isVisible()).toBe(false);
    await expect.poll(() => page.locator(".claude-panel .home-title").innerText()).toBe("尚未配置");
    expect(await page.evaluate(() => [localStorage.getItem("vorn.workbench.tool"), localStorage.getItem("vorn.workbench.tool.sandbox")]))
      .toEqual(["claude", null]);
    await page.reload();
    await expect.poll(() => page.getByRole("radio", { name: "Claude Code" }).getAttribute("aria-checked")).toBe("true");
    await page.evaluate(() => localStorage.setItem("vorn.workbench.tool", "other"));
    await page.reload();
    await expect.poll(() => page.getByRole("radio", { name: "Codex" }).getAttribute("aria-checked")).toBe("true");
    await s.finish();
  });
});

describe("Claude Code", () => {
  it.each([
    ["windows", "C:\\Users\\演示\\.claude\\settings.json", "C:\\Users\\演示\\AppData\\Roaming\\npm\\claude.cmd"],
    ["macos", "/Users/demo/.claude/settings.json", "/usr/local/bin/claude"],
  ])("the demo's paths are %s paths, as the Codex panel's are", async (platform, settings, cli) => {
    const s = await openSession(stage.browser);
    const { page } = s;
    await page.goto(`${stage.served.origin}/?still=1&platform=${platform}&page=claude`);
    const panel = page.locator(".claude-panel .home-card");
    await expect.poll(async () => flat(await panel.innerText())).toContain(`设置文件 ${settings}`);
    expect(await panel.getByText("已安装").getAttribute("title")).toBe(cli);
    await screenshot(page, `claude-panel-${platform}`);
    await s.finish();
  });

  it("set-up: a group without Claude models, another group's recommended model, the done step, and focus back", async () => {
    const s = await open("page=claude");
    const { page } = s;
    const opener = page.locator(".claude-panel").getByRole("button", { name: "一键配置" });
    await expect.poll(() => opener.isVisible()).toBe(true);
    expect(flat(await text(page, ".claude-panel .home-card"))).toBe(
      "可用余额 $14.99 充值 密钥 未创建 Claude Code 已安装 设置文件 C:\\Users\\演示\\.claude\\settings.json",
    );
    await look(page, "claude-panel-unconfigured");
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("一键配置 Claude Code");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
    // "Codex 专线" offers no Claude model: its first model is chosen and marked as converted.
    await expect.poll(() => dialog.locator("#claude-model").innerText()).toContain("gpt-5-codex");
    expect(await dialog.locator(".form-hint").innerText()).toBe("非 Claude 模型，由 Vorn 转换后使用");
    await look(page, "claude-setup-form");
    await dialog.locator("#claude-group").click();
    await page.getByRole("option", { name: /默认分组/ }).click();
    await expect.poll(() => dialog.locator("#claude-model").innerText()).toContain("claude-sonnet-4-5");
    expect(await dialog.getByRole("tab", { selected: true }).innerText()).toBe("Anthropic");
    expect(await dialog.locator(".form-hint").count()).toBe(0);
    await whileTimeStands(page, async () => {
      await dialog.getByRole("button", { name: "保存并配置" }).click();
      await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("正在配置");
      expect(await dialog.getByRole("button", { name: "完成" }).isDisabled()).toBe(true);
      await page.keyboard.press("Escape");
      expect(await dialog.isVisible()).toBe(true);
    });
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("配置完成");
    expect(await dialog.locator(".step-note").innerText()).toBe("密钥已创建");
    expect(await dialog.locator(".dialog-text").innerText()).toBe("原设置已备份。重新打开 Claude Code 后生效。");
    await look(page, "claude-setup-done");
    await dialog.getByRole("button", { name: "完成" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => text(page, ".claude-panel .home-title")).toBe("Claude Code 已就绪");
    expect(flat(await text(page, ".claude-panel .home-sub"))).toBe("claude-sonnet-4-5 · 默认分组");
    expect(await page.locator(".claude-panel .home-note").allInnerTexts()).toEqual(["配置已更新，重新打开 Claude Code 后生效"]);
    await s.finish();
  });

  it("a failed set-up shows the message; back to the form keeps the choice; retry stays in the steps", async () => {
    const s = await open("page=claude&open=claude-fail&claude=nocli");
    const { page } = s;
    const opener = page.locator(".claude-panel").getByRole("button", { name: "一键配置" });
    await opener.click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("button", { name: "保存并配置" }).isEnabled()).toBe(true);
    await dialog.getByRole("button", { name: "保存并配置" }).click();
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("配置未完成");
    expect(await dialog.getByRole("alert").innerText()).toBe("所选分组不包含模型 gpt-5-codex，请更换模型或分组。");
    expect(await dialog.locator(".step").getAttribute("data-state")).toBe("fail");
    await look(page, "claude-setup-failed");
    await whileTimeStands(page, async () => {
      await dialog.getByRole("button", { name: "重试" }).click();
      await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("正在配置");
    });
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("配置未完成");
    await dialog.getByRole("button", { name: "返回修改" }).click();
    expect(await dialog.locator("#claude-model").innerText()).toContain("gpt-5-codex");
    expect(await dialog.locator("#claude-group").innerText()).toContain("Codex 专线");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => activeText(page)).toBe("一键配置");
    expect(flat(await text(page, ".claude-panel .home-card"))).toContain("Claude Code 未检测到");
    await s.finish();
  });

  it("removal after confirmation restores the earlier settings; another relay is named by its host", async () => {
    const s = await open("page=claude&claude=ready");
    const { page } = s;
    await expect.poll(() => text(page, ".claude-panel .home-title")).toBe("Claude Code 已就绪");
    expect(flat(await text(page, ".claude-panel .home-sub"))).toBe("claude-sonnet-4-5 · 默认分组");
    await look(page, "claude-panel-ready");
    await page.getByRole("button", { name: "移除配置" }).click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.getByRole("heading").innerText()).toBe("移除 Claude Code 的 Vorn 配置？");
    await look(page, "claude-remove-confirm");
    await dialog.getByRole("button", { name: "移除" }).click();
    await expect.poll(() => toast(page).innerText()).toBe("已移除，Claude Code 恢复为原来的设置");
    expect(await dialog.count()).toBe(0);
    await expect.poll(() => text(page, ".claude-panel .home-title")).toBe("尚未配置");
    expect(await page.locator(".claude-panel .home-note").allInnerTexts()).toEqual(["配置已更新，重新打开 Claude Code 后生效"]);
    await s.finish();

    const other = await open("page=claude&claude=other");
    await expect.poll(() => other.page.locator(".claude-panel .home-note").allInnerTexts()).toEqual([
      "Claude Code 当前指向 relay.other.example:8443，一键配置后改用 Vorn",
    ]);
    await other.finish();
  });
});
