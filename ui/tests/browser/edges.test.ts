// The window at its smallest sizes and keyboard focus on text fields, in preview mode.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPreview, screenshot, useStage } from "./harness";

const stage = useStage();

const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;

describe("the smallest window", { timeout: 60_000 }, () => {
  it("usage logs: a table wider than its card scrolls sideways to the cost column", async () => {
    const s = await openPreview(stage, "page=logs");
    const { page } = s;
    await page.setViewportSize({ width: 820, height: 620 });
    await expect.poll(() => page.locator(".log-row").count()).toBeGreaterThan(0);
    const card = await box(page, ".list-card");
    const table = page.locator(".log-table");
    expect(await table.evaluate((t) => t.scrollWidth > t.clientWidth)).toBe(true);
    await table.evaluate((t) => (t.scrollLeft = t.scrollWidth));
    const cost = page.getByRole("columnheader", { name: "费用" });
    const head = (await cost.boundingBox())!;
    expect(head.x).toBeGreaterThanOrEqual(card.x);
    expect(head.x + head.width).toBeLessThanOrEqual(card.x + card.width);
    const firstCost = (await page.locator(".log-row").first().locator(".log-cost").boundingBox())!;
    expect(firstCost.x + firstCost.width).toBeLessThanOrEqual(card.x + card.width);
    await screenshot(page, "logs-narrow-scrolled");
    await s.finish();
  });

  it.each([[820, 620], [960, 640]])("the key form at %i × %i keeps its title and buttons in view and scrolls its body", async (width, height) => {
    const s = await openPreview(stage, "page=keys");
    const { page } = s;
    await page.setViewportSize({ width, height });
    await page.getByRole("button", { name: "新建密钥" }).click();
    await expect.poll(() => page.locator(".select").count()).toBe(1);
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "高级设置" }).click();
    await expect.poll(() => dialog.locator("#key-count").count()).toBe(1);
    const body = dialog.locator(".dialog-body");
    expect(await body.evaluate((b) => b.scrollHeight > b.clientHeight)).toBe(true);
    await body.evaluate((b) => (b.scrollTop = b.scrollHeight));
    // The window itself never scrolls: title and buttons lie inside it, whatever the body's position.
    for (const target of [dialog.getByRole("heading", { name: "新建密钥" }), dialog.getByRole("button", { name: "取消" }), dialog.getByRole("button", { name: "创建" })]) {
      const b = (await target.boundingBox())!;
      expect(b.y).toBeGreaterThanOrEqual(0);
      expect(b.y + b.height).toBeLessThanOrEqual(height);
    }
    expect(await dialog.evaluate((d) => d.scrollTop)).toBe(0);
    await screenshot(page, `keyform-${width}x${height}-scrolled`);
    await s.finish();
  });
});

describe("keyboard focus on text fields", { timeout: 60_000 }, () => {
  const ring = (page: Page, selector: string) =>
    page.locator(selector).first().evaluate((e) => {
      const style = getComputedStyle(e);
      return `${style.outlineStyle} ${style.outlineWidth}`;
    });

  it.each([
    ["page=keys", "#key-name", "#key-name", true],
    ["page=wallet", ".pill-input", ".pill-input", false],
    ["page=models", ".mk-search input", ".mk-search", false],
  ])("%s: %s shows the focus ring on %s", async (query, input, framed, inForm) => {
    const s = await openPreview(stage, query);
    const { page } = s;
    if (inForm) await page.getByRole("button", { name: "新建密钥" }).click();
    await expect.poll(() => page.locator(input).count()).toBeGreaterThan(0);
    // The form puts the focus in its first field; without focus there is no ring.
    await page.locator(input).first().evaluate((e) => (e as HTMLElement).blur());
    expect(await ring(page, framed)).not.toBe("solid 2px");
    await page.locator(input).first().focus();
    await expect.poll(() => ring(page, framed)).toBe("solid 2px");
    await s.finish();
  });

  it("the login fields show the ring on their frame", async () => {
    const s = await openPreview(stage, "demo=signedout");
    const { page } = s;
    const user = page.getByRole("textbox").first();
    await expect.poll(() => user.count()).toBe(1);
    await user.focus();
    const frame = user.locator("xpath=..");
    await expect.poll(() => frame.evaluate((e) => `${getComputedStyle(e).outlineStyle} ${getComputedStyle(e).outlineWidth}`)).toBe("solid 2px");
    await screenshot(page, "login-focus");
    await s.finish();
  });
});
