import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openFrozen, openPreview, screenshot, textNow, useStage } from "./harness";

const stage = useStage();

const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const rows = (page: Page) => page.locator(".log-row");
const summary = (page: Page) => textNow(page.locator(".log-summary"));
const toastText = (page: Page) => textNow(page.locator(".toast"));
// Rows are drawn lazily (content-visibility): until a frame has laid a new row out its innerText is
// empty, so rows are read by their text content.
const rowTexts = (page: Page, cell: string) => rows(page).locator(cell).allTextContents();

async function choose(page: Page, label: string, option: string) {
  await page.getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

/** Every row shown (if any) is from today. */
async function todayOnly(page: Page) {
  const times = await rowTexts(page, ".log-cell:first-child .log-main");
  return times.every((t) => t.startsWith("今天 "));
}

async function month(page: Page) {
  await page.getByRole("radio", { name: "近 30 天" }).click();
  await expect.poll(() => summary(page)).toMatch(/^共 72 次请求\s*合计 \$\d+\.\d\d$/);
}

describe("usage logs page", { timeout: 60_000 }, () => {
  it("pages through a range with 加载更多", async () => {
    const s = await openPreview(stage, "page=logs");
    const { page } = s;
    await expect.poll(() => summary(page)).toMatch(/^共 \d+ 次请求/);
    expect(await todayOnly(page)).toBe(true);
    await screenshot(page, "logs-today");
    await month(page);
    expect(await rows(page).count()).toBe(50);
    const head = await page.getByRole("table", { name: "使用日志" }).getByRole("columnheader").allInnerTexts();
    expect(head).toEqual(["时间", "模型", "Tokens", "耗时", "单价 / 百万", "费用"]);
    await screenshot(page, "logs-month");
    expect(await a11y(page)).toEqual([]);
    await page.getByRole("button", { name: "加载更多" }).click();
    await expect.poll(() => rows(page).count()).toBe(72);
    expect(await page.getByRole("button", { name: "加载更多" }).count()).toBe(0);
    expect(await summary(page)).toMatch(/^共 72 次请求/);
    await s.finish();
  });

  it("shows the loading frame while the first page is read", async () => {
    const s = await openFrozen(stage, "page=logs", ".page-title");
    const { page } = s;
    expect(await page.getByRole("status", { name: "正在读取" }).isVisible()).toBe(true);
    expect((await summary(page)).trim()).toBe("");
    await screenshot(page, "logs-loading");
    await s.finish();
  });

  it("filters by model and key and shows the key or the group by the rule", async () => {
    const s = await openPreview(stage, "page=logs");
    const { page } = s;
    await month(page);
    // All keys and several key names: the first column names the key.
    const firstSub = async () => (await rowTexts(page, ".log-cell:first-child .log-sub"))[0];
    expect(await firstSub()).toBe("Vorn · Codex 专线");
    await choose(page, "模型", "claude-sonnet-4-5");
    await expect.poll(() => summary(page)).toMatch(/^共 18 次请求/);
    const models = await rowTexts(page, ".log-cell:nth-child(2) .log-main");
    expect(new Set(models)).toEqual(new Set(["claude-sonnet-4-5"]));
    expect(await page.getByRole("combobox", { name: "模型" }).getAttribute("data-mono")).toBe("true");
    await choose(page, "模型", "全部模型");
    await expect.poll(() => summary(page)).toMatch(/^共 72 次请求/);
    // The choices keep every model met: the market's, the rows'.
    await page.getByRole("combobox", { name: "模型" }).click();
    const options = await page.getByRole("option").allInnerTexts();
    expect(options[0]).toBe("全部模型");
    expect(options).toContain("claude-sonnet-4-5");
    await page.keyboard.press("Escape");

    await choose(page, "密钥", "脚本专用");
    await expect.poll(() => summary(page)).toMatch(/^共 24 次请求/);
    // With a key chosen the first column shows the group.
    expect(await firstSub()).toMatch(/^(Codex 专线|默认分组)$/);
    await screenshot(page, "logs-filtered");
    await s.finish();
  });

  it("opens the detail of a row by mouse and by keyboard", async () => {
    const s = await openPreview(stage, "page=logs");
    const { page } = s;
    await month(page);
    await rows(page).first().click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("heading", { level: 2 }).innerText()).toBe("日志详情");
    expect(await dialog.locator(".log-sec h3").allInnerTexts()).toEqual(["概览", "Token 明细", "计费详情"]);
    expect(await dialog.locator(".log-kv dt").first().innerText()).toBe("时间");
    expect(await dialog.locator(".log-kv dd").first().innerText()).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const total = dialog.locator(".log-kv", { hasText: "总费用" }).locator("dd");
    expect(await total.getAttribute("data-strong")).toBe("true");
    expect(await total.innerText()).toBe((await rowTexts(page, ".log-cost"))[0]);
    await screenshot(page, "logs-detail");
    expect(await a11y(page)).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);

    await rows(page).nth(1).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(1);
    await dialog.getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await s.finish();
  });

  it.each([
    ["open=logs-error", "logs-error"],
    ["topup=empty", "logs-empty"],
  ])("%s", async (query, shot) => {
    const s = await openPreview(stage, `page=logs&${query}`);
    const { page } = s;
    if (shot === "logs-error") {
      await expect.poll(() => page.getByRole("alert").innerText()).toBe("网站暂时出了点问题，请稍后重试。");
      expect((await summary(page)).trim()).toBe("");
      await page.getByRole("button", { name: "重试" }).click();
      await expect.poll(() => page.getByRole("alert").innerText()).toBe("网站暂时出了点问题，请稍后重试。");
    } else {
      await expect.poll(() => page.getByText("暂无使用记录").isVisible()).toBe(true);
      expect((await summary(page)).trim()).toBe("共 0 次请求");
      expect(await page.getByRole("button", { name: "加载更多" }).count()).toBe(0);
    }
    await screenshot(page, shot);
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("starts again from today when the page is shown anew", async () => {
    const s = await openPreview(stage, "page=logs");
    const { page } = s;
    await month(page);
    await page.getByRole("button", { name: "钱包" }).click();
    await page.getByRole("button", { name: "使用日志" }).click();
    await expect.poll(() => page.getByRole("radio", { name: "今天" }).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => summary(page)).toMatch(/^共 \d+ 次请求/);
    expect(await todayOnly(page)).toBe(true);
    expect(await toastText(page)).toBe("");
    await s.finish();
  });
});
