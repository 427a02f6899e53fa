import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openFrozen, openPreview, screenshot, textNow, useStage } from "./harness";

const stage = useStage();

const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const toastText = (page: Page) => textNow(page.locator(".toast"));
const price = (page: Page) => textNow(page.locator(".wal-price"));
const stats = (page: Page) => page.locator(".wal-stat b").allInnerTexts();
const amounts = (page: Page) => page.getByRole("radiogroup", { name: "充值数量" });
const other = (page: Page) => page.getByRole("textbox", { name: "其他数量" });
const pay = (page: Page) => page.getByRole("button", { name: "去支付" });

async function openWallet(query = "") {
  const s = await openPreview(stage, `page=wallet${query ? `&${query}` : ""}`);
  await expect.poll(() => s.page.locator(".wal-stat").count()).toBe(3);
  return s;
}

describe("wallet page", { timeout: 60_000 }, () => {
  it("shows the figures, the offer with discounts and the quote", async () => {
    const s = await openWallet();
    const { page } = s;
    await expect.poll(() => stats(page)).toEqual(["$14.99", "$0.50", "$3.02"]);
    const pills = await amounts(page).getByRole("radio").allInnerTexts();
    expect(pills).toEqual(["$10", "$50", "$100 9.5 折", "$500 9 折", "$1000"]);
    expect(await amounts(page).getByRole("radio", { name: "$10", exact: true }).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => price(page)).toBe("应付 10.00 元\n到账 $10");
    await amounts(page).getByRole("radio", { name: "$100 9.5 折" }).click();
    await expect.poll(() => price(page)).toBe("应付 95.00 元\n到账 $100 · 9.5 折");
    // Arrow keys move between the amounts.
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => price(page)).toBe("应付 450.00 元\n到账 $500 · 9 折");
    expect(await page.getByRole("radiogroup", { name: "支付方式" }).getByRole("radio").allInnerTexts()).toEqual(["支付宝", "微信"]);
    expect(await page.getByRole("region", { name: "充值记录" }).locator(".wal-row").count()).toBe(3);
    expect(await page.locator(".wal-status").allInnerTexts()).toEqual(["已到账", "未支付", "已到账"]);
    expect(await page.locator(".wal-row .muted").first().innerText()).toBe("实付 95.00 元 · 支付宝");
    await screenshot(page, "wallet");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows its loading states", async () => {
    const s = await openFrozen(stage, "page=wallet", ".page-title");
    const { page } = s;
    expect(await page.getByRole("status", { name: "正在读取充值信息" }).isVisible()).toBe(true);
    expect(await page.getByRole("region", { name: "充值记录" }).getByRole("status", { name: "正在读取" }).isVisible()).toBe(true);
    expect(await stats(page)).toEqual(["$14.99", "—", "—"]);
    await screenshot(page, "wallet-loading");
    await s.finish();
  });

  it("keeps the other amount to six digits and checks it in order", async () => {
    const s = await openWallet();
    const { page } = s;
    const field = other(page);
    await field.pressSequentially("12a3");
    expect(await field.inputValue()).toBe("123");
    expect(await amounts(page).getByRole("radio", { checked: true }).count()).toBe(0);
    await expect.poll(() => price(page)).toBe("应付 116.85 元\n到账 $123");
    await field.fill("");
    await field.pressSequentially("1234567");
    expect(await field.inputValue()).toBe("123456");
    await expect.poll(() => price(page)).toBe("单笔上限为 4000，超出请分次充值");
    expect(await field.getAttribute("aria-invalid")).toBe("true");
    expect(await pay(page).isDisabled()).toBe(true);
    await field.fill("3");
    await expect.poll(() => price(page)).toBe("最低充值数量为 5");
    await field.fill("0");
    await expect.poll(() => price(page)).toBe("请输入大于 0 的整数");
    await page.getByRole("radio", { name: "微信" }).click();
    await field.fill("8");
    await expect.poll(() => price(page)).toBe("微信最低充值数量为 10");
    await screenshot(page, "wallet-amount-check");
    await field.fill("");
    // Clearing the field returns to the preset pill and its remembered quote.
    await expect.poll(() => amounts(page).getByRole("radio", { checked: true }).innerText()).toBe("$10");
    await expect.poll(() => price(page)).toBe("应付 10.00 元\n到账 $10");
    await s.finish();
  });

  it("pays in the browser and notices the money arriving", async () => {
    const s = await openWallet();
    const { page } = s;
    const opened: string[] = [];
    page.on("console", (m) => m.text().includes("打开支付页") && opened.push(m.text()));
    await expect.poll(() => price(page)).toBe("应付 10.00 元\n到账 $10");
    await pay(page).click();
    const waiting = page.locator(".wal-wait");
    await expect.poll(async () => (await textNow(waiting)).replace(/\n+/g, "\n")).toBe(
      "正在等待付款\n支付页已在浏览器中打开。\n应付 10.00 元，支付完成后余额自动更新。\n我已付款\n返回",
    );
    expect(await waiting.getAttribute("role")).toBe("status");
    expect(opened).toEqual(["[假内核] 打开支付页 10 支付宝"]);
    await screenshot(page, "wallet-waiting");
    // Not there yet: the order is still unpaid.
    await page.getByRole("button", { name: "我已付款" }).click();
    await expect.poll(() => toastText(page)).toBe("暂未到账，请稍后再试");
    // The poll finds it once the demo marks it paid.
    await expect.poll(() => toastText(page), { timeout: 15000 }).toBe("充值已到账，余额 $24.99");
    expect(await waiting.count()).toBe(0);
    await expect.poll(() => stats(page)).toEqual(["$24.99", "$0.50", "$3.02"]);
    expect(await page.locator(".wal-status").first().innerText()).toBe("已到账");
    await s.finish();
  });

  it("returns from the wait without a check", async () => {
    const s = await openWallet("sandbox=1");
    const { page } = s;
    await expect.poll(() => pay(page).isEnabled()).toBe(true);
    await pay(page).click();
    await expect.poll(() => textNow(page.locator(".wal-wait p"))).toBe("沙盒模式：订单已创建，没有打开浏览器。");
    await page.getByRole("button", { name: "返回" }).click();
    await expect.poll(() => pay(page).isVisible()).toBe(true);
    await s.finish();
  });

  it.each([
    ["open=pay-waiting", "wallet-pay-waiting"],
    ["open=pay-failed", "wallet-pay-failed"],
  ])("%s", async (query, shot) => {
    const s = await openWallet(query);
    const { page } = s;
    if (query === "open=pay-waiting") {
      await expect.poll(() => textNow(page.locator(".wal-wait"))).toContain("应付 95.00 元");
    } else {
      await expect.poll(() => pay(page).isEnabled()).toBe(true);
      await pay(page).click();
      await expect.poll(() => toastText(page)).toBe("网站返回的支付信息不完整，没有打开支付页。请再试一次。");
      expect(await page.locator(".wal-wait").count()).toBe(0);
    }
    await screenshot(page, shot);
    await s.finish();
  });

  it("redeems a code", async () => {
    const s = await openWallet();
    const { page } = s;
    const field = page.getByRole("textbox", { name: "兑换码" });
    const redeem = page.getByRole("button", { name: "兑换" });
    await field.fill("   ");
    expect(await redeem.isDisabled()).toBe(true);
    await field.fill("WRONG-CODE");
    await field.press("Enter");
    await expect.poll(() => toastText(page)).toBe("兑换失败，请检查兑换码");
    expect(await field.inputValue()).toBe("WRONG-CODE");
    await field.fill("  VORN-DEMO-5 ");
    await redeem.click();
    await expect.poll(() => toastText(page)).toBe("兑换成功，到账 $5.00");
    expect(await field.inputValue()).toBe("");
    await expect.poll(() => stats(page).then((s) => s[0])).toBe("$19.99");
    await s.finish();
  });

  it.each([
    ["topup=off", "wallet-offline"],
    ["topup=empty&demo=zero", "wallet-empty"],
  ])("%s", async (query, shot) => {
    const s = await openPreview(stage, `page=wallet&${query}`);
    const { page } = s;
    if (shot === "wallet-offline") {
      await expect.poll(() => textNow(page.locator(".wal-offline"))).toContain("暂不支持在线充值，请前往网站充值或使用兑换码");
      const opened: string[] = [];
      page.on("console", (m) => m.text().includes("打开网页") && opened.push(m.text()));
      await page.getByRole("button", { name: "前往网站" }).click();
      await expect.poll(() => opened).toEqual(["[假内核] 打开网页 topup"]);
      await page.getByRole("button", { name: "网站充值页" }).click();
      await expect.poll(() => opened).toHaveLength(2);
      // Refreshing reloads the offer and keeps the page as it was.
      await page.getByRole("button", { name: "刷新" }).click();
      await expect.poll(() => page.locator(".page-actions .btn[aria-busy='true']").count()).toBe(0);
      expect(await textNow(page.locator(".wal-offline"))).toContain("前往网站");
    } else {
      await expect.poll(() => page.getByText("暂无充值记录").isVisible()).toBe(true);
      await expect.poll(() => stats(page)).toEqual(["$0.00", "$0.00", "$0.00"]);
      expect(await page.locator(".wal-stat b").first().getAttribute("data-low")).toBe("");
    }
    await screenshot(page, shot);
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });
});
