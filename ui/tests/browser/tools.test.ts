// The one-click and install dialogs and the install, configuration and diagnosis pages, in preview mode.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openPreview, screenshot, useStage, whileTimeStands, type Session } from "./harness";

const stage = useStage();
const open = (query: string): Promise<Session> => openPreview(stage, query);

async function look(page: Page, name: string) {
  await screenshot(page, name);
  // Colour contrasts come from the fixed palette; the side bar is the shell's, with the account button's name fixed there.
  expect(JSON.stringify(await axeFindings(page, ["color-contrast"], [".sidebar"]))).toBe("[]");
}

const flat = (s: string) => s.replace(/\s+/g, " ").trim();
const dialog = (page: Page) => page.getByRole("dialog");
const heading = (page: Page) => dialog(page).getByRole("heading").innerText();
const states = (page: Page) => dialog(page).locator(".step").evaluateAll((els) => els.map((e) => e.getAttribute("data-state")));
const notes = (page: Page) => dialog(page).locator(".step-note").allInnerTexts();
const toast = (page: Page) => page.locator(".toast").innerText();
const activeText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

// The keyboard walk through the whole dialog takes some 20–30 s on a loaded machine; as in the other browser files, 60 s are allowed.
describe("one-click dialog", { timeout: 60_000 }, () => {
  it("from the panel by keyboard: saved choices, vendor tabs, a bridge model, the run, and the toast on closing", async () => {
    const s = await open("demo=unconfigured");
    const { page } = s;
    const opener = page.locator(".codex-panel").getByRole("button", { name: "一键配置" });
    await expect.poll(() => opener.isVisible()).toBe(true);
    await opener.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => heading(page)).toBe("一键配置");
    await expect.poll(() => dialog(page).locator("#oneclick-model").innerText()).toContain("gpt-5-codex");
    expect(await dialog(page).locator("#oneclick-group").innerText()).toContain("Codex 专线");
    expect(await dialog(page).getByRole("radio", { name: "中" }).getAttribute("aria-checked")).toBe("true");
    expect(await dialog(page).getByRole("switch").getAttribute("aria-checked")).toBe("true");
    expect(await dialog(page).getByRole("tablist").count()).toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await expect.poll(() => activeText(page)).toBe("一键配置");

    await page.keyboard.press("Enter");
    await expect.poll(() => dialog(page).locator("#oneclick-group").isVisible()).toBe(true);
    await dialog(page).locator("#oneclick-group").click();
    await page.getByRole("option", { name: /默认分组/ }).click();
    await expect.poll(() => dialog(page).getByRole("tab").allInnerTexts()).toEqual(["OpenAI", "Anthropic", "Google", "xAI", "DeepSeek", "智谱", "Moonshot"]);
    await dialog(page).getByRole("tab", { name: "Anthropic" }).click();
    expect(await dialog(page).locator("#oneclick-model").innerText()).toContain("claude-sonnet-4-5");
    expect(await dialog(page).locator(".form-hint").innerText()).toBe("经本机转换使用，使用期间请保持 Vorn 运行");
    await dialog(page).getByRole("tab", { name: "Google" }).click();
    expect(await dialog(page).locator(".form-hint").innerText()).toBe("非 GPT 模型，推理强度最高为“高”");
    await dialog(page).getByRole("tab", { name: "Anthropic" }).click();
    await look(page, "oneclick-vendors");
    await dialog(page).getByRole("radio", { name: "中" }).focus();
    await page.keyboard.press("ArrowRight");
    expect(await dialog(page).getByRole("radio", { name: "高", exact: true }).getAttribute("aria-checked")).toBe("true");

    await whileTimeStands(page, async () => {
      await dialog(page).getByRole("button", { name: "保存并配置" }).click();
      await expect.poll(() => heading(page)).toBe("正在配置");
      expect(await dialog(page).getByRole("button", { name: "完成" }).isDisabled()).toBe(true);
      await page.keyboard.press("Escape");
      await page.mouse.click(900, 20);
      expect(await dialog(page).isVisible()).toBe(true);
    });
    await expect.poll(() => heading(page), { timeout: 8000 }).toBe("配置完成");
    expect(await states(page)).toEqual(["done", "done", "done"]);
    expect(await notes(page)).toEqual(["已创建", "86 ms", "已备份原配置"]);
    expect(await dialog(page).locator(".dialog-text").allInnerTexts()).toEqual(["已启用本机转换，关闭窗口后 Vorn 将在后台运行。"]);
    await expect.poll(() => activeText(page)).toBe("启动 Codex");
    await look(page, "oneclick-done");
    await dialog(page).getByRole("button", { name: "完成" }).click();
    await expect.poll(() => toast(page)).toBe("配置完成");
    await expect.poll(() => page.locator(".codex-panel .home-title").innerText()).toBe("Codex 已就绪");
    expect(flat(await page.locator(".codex-panel .home-sub").innerText())).toBe("claude-sonnet-4-5 · 高 · 默认分组");
    await s.finish();
  });

  it("the model list can start open", async () => {
    const s = await open("demo=unconfigured&open=setup-model");
    const { page } = s;
    await expect.poll(async () => (await page.getByRole("option").allInnerTexts()).map(flat)).toEqual(["gpt-5-codex 推荐", "gpt-5", "gpt-5-mini"]);
    await screenshot(page, "oneclick-model-list");
    await s.finish();
  });

  it("a run that stops at the verify step keeps it running", async () => {
    const s = await open("demo=ready&open=progress");
    const { page } = s;
    await expect.poll(() => states(page), { timeout: 8000 }).toEqual(["done", "doing", "pending"]);
    expect(await heading(page)).toBe("正在配置");
    expect(await notes(page)).toEqual(["已复用"]);
    await look(page, "oneclick-progress");
    await s.finish();
  });

  it("a failed run marks the verify step, shows the message, goes back with the values kept and retries", async () => {
    const s = await open("demo=error&open=failed");
    const { page } = s;
    await expect.poll(() => heading(page), { timeout: 8000 }).toBe("配置未完成");
    expect(await states(page)).toEqual(["done", "fail", "pending"]);
    expect(await notes(page)).toEqual(["已复用", "没有响应"]);
    expect(await dialog(page).getByRole("alert").innerText()).toBe("gpt-5-codex 在“Codex 专线”下没有响应，换一个模型或稍后再试。");
    await look(page, "oneclick-failed");
    await dialog(page).getByRole("button", { name: "返回修改" }).click();
    expect(await dialog(page).locator("#oneclick-model").innerText()).toContain("gpt-5-codex");
    await dialog(page).getByRole("button", { name: "保存并配置" }).click();
    await expect.poll(() => states(page)).toEqual(["done", "doing", "pending"]);
    await expect.poll(() => heading(page), { timeout: 8000 }).toBe("配置未完成");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await s.finish();
  });

  it("done while Codex runs offers the restart, which closes the dialog with its own toast", async () => {
    const s = await open("demo=restart&open=done");
    const { page } = s;
    await expect.poll(() => heading(page), { timeout: 8000 }).toBe("配置完成");
    expect(await dialog(page).locator(".dialog-text").allInnerTexts()).toEqual(["Codex 正在运行，重启后新配置生效，进行中的对话将中断。"]);
    await expect.poll(() => activeText(page)).toBe("重启 Codex");
    await whileTimeStands(page, async () => {
      await page.keyboard.press("Enter");
      await expect.poll(() => dialog(page).locator(".btn[data-busy]").innerText()).toContain("正在重启…");
    });
    await expect.poll(() => toast(page), { timeout: 8000 }).toBe("Codex 已重启，新配置已生效");
    expect(await dialog(page).count()).toBe(0);
    await s.finish();
  });
});

describe("install dialog", () => {
  it("download progress shows percent, sizes and the bar; the dialog cannot be closed", async () => {
    const s = await open("demo=nocodex&open=download-progress");
    const { page } = s;
    const bar = page.getByRole("progressbar", { name: "下载进度" });
    await expect.poll(() => bar.getAttribute("aria-valuenow"), { timeout: 8000 }).toBe("45");
    expect(await heading(page)).toBe("正在下载 Codex");
    expect(flat(await dialog(page).locator(".dlg-sub").innerText())).toBe("Codex 26.1120.41243 · 633 MB");
    expect(await dialog(page).locator(".step-note").first().innerText()).toBe("45% · 285 MB / 633 MB");
    expect(await dialog(page).locator(".dlg-hint").innerText()).toBe("可随时取消，支持断点续传。");
    await page.keyboard.press("Escape");
    expect(await dialog(page).isVisible()).toBe(true);
    await look(page, "download-progress");
    await s.finish();
  });

  it("cancelling a download closes the dialog, and focus goes back to the button that started it", async () => {
    const s = await open("demo=nocodex&pkg=none");
    const { page } = s;
    const start = page.getByRole("button", { name: "下载并安装" });
    await start.click();
    await expect.poll(() => page.getByRole("progressbar").getAttribute("aria-valuenow")).not.toBe("0");
    await dialog(page).getByRole("button", { name: "取消下载" }).click();
    await expect.poll(() => toast(page)).toBe("已取消下载，下次将从断点继续");
    expect(await dialog(page).count()).toBe(0);
    await expect.poll(() => activeText(page)).toBe("下载并安装");
    await s.finish();
  });

  it("a failed download offers the mirror, which closes the dialog", async () => {
    const s = await open("demo=nocodex&open=download-failed");
    const { page } = s;
    await expect.poll(() => heading(page), { timeout: 8000 }).toBe("下载未完成");
    expect(await states(page)).toEqual(["fail", "pending", "pending", "pending"]);
    expect(await dialog(page).getByRole("alert").innerText()).toBe("下载中断了，再试一次会从断的地方接着下。");
    expect(await dialog(page).locator(".dialog-foot .btn").allInnerTexts()).toEqual(["改用夸克网盘", "关闭", "重试"]);
    await look(page, "download-failed");
    await dialog(page).getByRole("button", { name: "改用夸克网盘" }).click();
    expect(await dialog(page).count()).toBe(0);
    await expect.poll(() => toast(page)).toMatch(/^已打开夸克网盘(，提取码已复制)?$/);
    await s.finish();
  });

  it.each([
    ["install-progress", "正在安装 Codex", ["doing", "pending", "pending"], []],
    ["install-failed", "安装未完成", ["done", "fail", "pending"], ["版本 26.1120.41243", "安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。没有安装，请换一个安装包。"]],
  ])("a local job in %s", async (scenario, title, expected, expectedNotes) => {
    const s = await open(`demo=nocodex&open=${scenario}`);
    const { page } = s;
    await expect.poll(() => states(page), { timeout: 8000 }).toEqual(expected);
    expect(await heading(page)).toBe(title);
    expect(await notes(page)).toEqual(expectedNotes);
    expect(await dialog(page).getByText("下载安装包").count()).toBe(0);
    await look(page, `install-${scenario}`);
    await s.finish();
  });
});

describe("install page", () => {
  it("an installed app with a newer online package asks before updating, then installs", async () => {
    const s = await open("page=install");
    const { page } = s;
    const rows = page.locator(".install .row");
    await expect.poll(async () => (await rows.allInnerTexts()).map(flat)).toEqual([
      "当前安装 版本 26.1111 · C:\\Users\\演示\\AppData\\Local\\Codex\\ChatGPT.exe 更换位置",
      "在线安装 新版本 26.1120.41243 · 633 MB · 国内线路 更新",
      "本地安装包 使用已下载的安装包 选择文件",
      "网盘下载 夸克网盘 · 提取码 v7k2 打开",
      "官方下载页 需国际网络 打开",
      "当前版本 0.1.0 检查更新",
    ]);
    await look(page, "install-page");
    const update = page.locator(".install .row").nth(1).getByRole("button", { name: "更新" });
    await update.click();
    expect(await heading(page)).toBe("更新 Codex？");
    expect(await dialog(page).locator(".dialog-text").innerText()).toBe("将先下载安装包并验证官方签名，验证通过后替换当前的 Codex。");
    await look(page, "install-confirm");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await update.click();
    await dialog(page).getByRole("button", { name: "更新" }).click();
    await expect.poll(() => heading(page)).toBe("正在下载 Codex");
    await s.finish();
  });

  it("checking for an update says when there is none; a chosen location can go back to the automatic search", async () => {
    const s = await open("page=install&codex=latest");
    const { page } = s;
    await expect.poll(async () => flat(await page.locator(".install .row").nth(1).innerText())).toBe(
      "在线安装 版本 26.1120.41243 · 633 MB · 国内线路 · 已是最新",
    );
    await page.getByRole("button", { name: "检查更新" }).click();
    await expect.poll(() => toast(page)).toBe("已是最新版本");
    expect(await page.getByRole("button", { name: "恢复自动查找" }).count()).toBe(0);
    await page.getByRole("button", { name: "更换位置" }).click();
    await expect.poll(() => page.getByRole("button", { name: "恢复自动查找" }).count()).toBe(1);
    await page.getByRole("button", { name: "恢复自动查找" }).click();
    await expect.poll(() => page.getByRole("button", { name: "恢复自动查找" }).count()).toBe(0);
    await s.finish();
  });

  it("a known update is offered from the page; without update support no action shows", async () => {
    const s = await open("page=install&update=available");
    const { page } = s;
    await expect.poll(() => heading(page)).toBe("发现新版本");
    await page.keyboard.press("Escape");
    const row = page.locator(".install .row").last();
    expect(flat(await row.innerText())).toBe("当前版本 0.1.0 · 新版本 0.2.0 更新");
    await row.getByRole("button", { name: "更新" }).click();
    await expect.poll(() => heading(page)).toBe("发现新版本");
    await s.finish();

    const plain = await open("page=install&update=unsupported");
    await expect.poll(() => plain.page.locator(".install .row").count()).toBe(6);
    await plain.page.waitForTimeout(800);
    expect(await plain.page.locator(".install .row").last().locator(".btn").count()).toBe(0);
    await plain.finish();
  });
});

describe("configuration page", () => {
  it("switching to the official login asks first, then the row says there is nothing to switch", async () => {
    const s = await open("page=config");
    const { page } = s;
    const rows = page.locator(".config .row");
    await expect.poll(() => rows.count()).toBe(3);
    expect((await rows.allInnerTexts()).map(flat)).toEqual([
      "配置文件 C:\\Users\\演示\\.codex\\config.toml 打开",
      "备份 写入配置前自动备份 打开文件夹",
      "切换官方登录 移除 Vorn 配置，恢复 ChatGPT 账号登录 切换…",
    ]);
    await look(page, "config-page");
    await page.getByRole("button", { name: "切换…" }).click();
    expect(await heading(page)).toBe("切换为官方登录？");
    await dialog(page).getByRole("button", { name: "切换" }).click();
    await expect.poll(() => dialog(page).locator(".btn[data-busy]").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await dialog(page).isVisible()).toBe(true);
    await expect.poll(() => toast(page)).toBe("已切换为官方登录");
    await expect.poll(async () => flat(await rows.nth(2).innerText())).toBe("切换官方登录 当前配置并非由 Vorn 写入，无需切换 切换…");
    expect(await page.getByRole("button", { name: "切换…" }).isDisabled()).toBe(true);
    await s.finish();
  });

  it("the confirmation can start open", async () => {
    const s = await open("page=config&open=switch-confirm");
    await expect.poll(() => heading(s.page)).toBe("切换为官方登录？");
    await look(s.page, "config-switch-confirm");
    await s.finish();
  });
});

describe("diagnosis page", () => {
  it("reveals the items one by one, then sums up; a second run starts afresh", async () => {
    const s = await open("page=diagnose");
    const { page } = s;
    await expect.poll(() => page.locator(".diagnose .empty").innerText()).toBe("检查网络、账号、密钥和 Codex 配置");
    await look(page, "diagnose-idle");
    await whileTimeStands(page, async () => {
      await page.getByRole("button", { name: "开始诊断" }).click();
      await expect.poll(() => page.locator(".diagnose .btn[data-busy]").innerText()).toContain("正在诊断…");
    });
    await expect.poll(() => page.locator(".diag-foot").innerText(), { timeout: 8000 }).toBe("全部通过");
    expect(await page.locator(".diag-title").allInnerTexts()).toEqual(["网络", "账号", "余额", "Codex 桌面版", "配置", "模型"]);
    expect(await page.locator(".diag [role=img]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(Array(6).fill("通过"));
    await look(page, "diagnose-passed");
    await page.getByRole("button", { name: "重新诊断" }).click();
    expect(await page.locator(".diag").count()).toBe(0);
    await expect.poll(() => page.locator(".diag-foot").innerText(), { timeout: 8000 }).toBe("全部通过");
    await s.finish();
  });

  it.each([
    ["demo=unconfigured", "1 项需要处理", true],
    ["demo=nocodex", "2 项需要处理", false],
  ])("%s: warnings are counted, skipped checks are not", async (query, summary, offersOneClick) => {
    const s = await open(`${query}&page=diagnose&open=run`);
    const { page } = s;
    await expect.poll(() => page.locator(".diag-foot > span").innerText(), { timeout: 8000 }).toBe(summary);
    expect(await page.locator(".diag-foot").getByRole("button", { name: "一键配置" }).count()).toBe(offersOneClick ? 1 : 0);
    await look(page, `diagnose-${query.replace("demo=", "")}`);
    if (offersOneClick) {
      await page.locator(".diag-foot").getByRole("button", { name: "一键配置" }).click();
      await expect.poll(() => heading(page)).toBe("一键配置");
    }
    await s.finish();
  });
});
