import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openPreview, screenshot, textNow, useStage } from "./harness";

const stage = useStage();

const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const toastText = (page: Page) => textNow(page.locator(".toast"));
const row = (page: Page, name: string) => page.locator(".key-row", { has: page.locator(".key-title b", { hasText: name }) });
const dialog = (page: Page) => page.getByRole("dialog");
const hints = (page: Page) => dialog(page).locator(".field-hint[data-bad]").allInnerTexts();
const active = (page: Page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent || "");

async function openForm(query = "") {
  const s = await openPreview(stage, `page=keys${query ? `&${query}` : ""}`);
  await s.page.getByRole("button", { name: "新建密钥" }).click();
  await expect.poll(() => s.page.locator(".select").count()).toBe(1);
  return s;
}

describe("API key form", { timeout: 60_000 }, () => {
  it("shows every check of its own before sending", async () => {
    const s = await openForm();
    const { page } = s;
    const create = dialog(page).getByRole("button", { name: "创建" });
    expect(await dialog(page).getByRole("heading").innerText()).toBe("新建密钥");
    expect(await active(page)).toBe("key-name");
    expect(await page.locator(".select").innerText()).toContain("Codex 专线");
    expect(await create.isDisabled()).toBe(true);

    const name = page.locator("#key-name");
    await name.fill("密".repeat(17));
    await expect.poll(() => hints(page)).toEqual(["名称过长，最多 16 个汉字或 50 个英文字符"]);
    expect(await name.getAttribute("aria-invalid")).toBe("true");
    expect(await create.isDisabled()).toBe(true);
    await name.fill("密".repeat(16));
    await expect.poll(() => hints(page)).toEqual([]);
    expect(await create.isEnabled()).toBe(true);

    // Quota: money with two decimals at most; empty blocks without a hint.
    await page.locator("#key-unlimited").click();
    expect(await dialog(page).locator("label[for=key-amount]").innerText()).toBe("额度");
    expect(await dialog(page).locator(".input-prefix").innerText()).toBe("$");
    expect(await create.isDisabled()).toBe(true);
    expect(await hints(page)).toEqual([]);
    const amount = page.locator("#key-amount");
    for (const [text, bad] of [["3.555", true], ["abc", true], ["3.5", false], [" 12 ", false]] as const) {
      await amount.fill(text);
      await expect.poll(() => hints(page)).toEqual(bad ? ["请输入金额，最多两位小数"] : []);
      expect(await create.isDisabled()).toBe(bad);
    }
    expect(await amount.inputValue()).toBe("12");

    // Expiry: custom starts 30 days ahead; a past time is refused.
    await dialog(page).getByRole("radio", { name: "自定义" }).click();
    const when = dialog(page).locator("input[type=datetime-local]");
    const expected = await page.evaluate(() => {
      const d = new Date(Date.now() + 2_592_000_000);
      const p = (n: number) => String(n).padStart(2, "0");
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
    });
    expect((await when.inputValue()).slice(0, 10)).toBe(expected);
    await when.fill("2020-01-01T08:00");
    await expect.poll(() => hints(page)).toEqual(["过期时间需晚于当前时间"]);
    expect(await create.isDisabled()).toBe(true);
    await dialog(page).getByRole("radio", { name: "1 天" }).click();
    await expect.poll(() => hints(page)).toEqual([]);

    // Count, under the advanced settings.
    const toggle = page.locator(".adv-toggle");
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    await toggle.click();
    expect(await toggle.getAttribute("aria-controls")).toBe("key-advanced");
    const count = page.locator("#key-count");
    for (const [text, hint] of [["0", "一次可创建 1–20 个"], ["21", "一次可创建 1–20 个"], ["1a", "一次可创建 1–20 个"]]) {
      await count.fill(text);
      await expect.poll(() => hints(page)).toEqual([hint]);
      expect(await create.isDisabled()).toBe(true);
    }
    await count.fill("3");
    await expect.poll(() => dialog(page).locator(".field-hint").allInnerTexts()).toContain("第 2 个起，名称后自动添加随机后缀");
    // Typing leaves the scroll wherever the hints' heights took it: the shot shows the end of the form, with this hint.
    await dialog(page).locator(".dialog-body").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await screenshot(page, "keyform-new");
    expect(await a11y(page)).toEqual([]);
    await create.click();
    await expect.poll(() => toastText(page)).toBe("已创建 3 个密钥");
    await expect.poll(() => page.locator(".key-row").count()).toBe(7);
    const names = await page.locator(".key-title b").allInnerTexts();
    expect(names.slice(4, 5)).toEqual(["密".repeat(16)]);
    expect(names.slice(5)).toEqual([expect.stringMatching(/^密{16}-[a-z0-9]{6}$/), expect.stringMatching(/^密{16}-[a-z0-9]{6}$/)]);
    await s.finish();
  });

  it("keeps the dialog and the values when the native side refuses", async () => {
    const s = await openForm();
    const { page } = s;
    await page.locator("#key-name").fill("网关");
    await page.locator(".adv-toggle").click();
    await page.locator("#key-ips").fill("203.0.113.9\nhost.example");
    await page.locator(".adv-toggle").click();
    expect(await page.locator(".adv-note").innerText()).toBe("已设置限制");
    const create = dialog(page).getByRole("button", { name: "创建" });
    await create.click();
    const error = dialog(page).locator(".error-text");
    await expect.poll(() => error.innerText()).toBe("IP 白名单里的“host.example”格式不正确。");
    expect(await error.getAttribute("role")).toBe("alert");
    expect(await page.locator("#key-name").inputValue()).toBe("网关");
    await screenshot(page, "keyform-error");
    await create.click();
    await expect.poll(() => create.isEnabled()).toBe(true);
    expect(await error.innerText()).toBe("IP 白名单里的“host.example”格式不正确。");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    expect(await page.locator(".key-row").count()).toBe(4);
    await s.finish();
  });

  it("is usable from the keyboard: group, expiry, switches and Enter to create", async () => {
    const s = await openForm();
    const { page } = s;
    await page.keyboard.type("键盘");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("分组");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("option").count()).toBe(2);
    // The list takes the keys once it has moved focus to the chosen option, a moment after it opens.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("option");
    // The list moves focus on an arrow key in a timer of its own: Enter waits until it has.
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? "")).toContain("默认分组");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".select").innerText()).toContain("默认分组");
    // The list keeps Tab while open and hands focus back to its button once closed.
    await expect.poll(() => page.getByRole("listbox").count()).toBe(0);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("分组");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("永不过期");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => active(page)).toBe("1 小时");
    await page.keyboard.press("Tab");
    expect(await active(page)).toBe("key-unlimited");
    await page.keyboard.press("Space");
    expect(await page.locator("#key-unlimited").getAttribute("aria-checked")).toBe("false");
    await page.keyboard.press("Tab");
    expect(await active(page)).toBe("key-amount");
    await page.keyboard.type("8.8");
    await page.keyboard.press("Enter");
    await expect.poll(() => toastText(page)).toBe("已创建");
    await expect.poll(() => row(page, "键盘").locator(".key-sub").innerText()).toMatch(/分组 默认分组 · 已用 \$0\.00 · 剩余 \$8\.80 · 今天 \d\d:\d\d 到期/);
    await s.finish();
  });

  it("edits a key: starts from its values, keeps its expiry, picks models by keyboard", async () => {
    const s = await openPreview(stage, "page=keys");
    const { page } = s;
    const target = row(page, "脚本专用");
    await target.getByRole("button", { name: "编辑" }).click();
    expect(await dialog(page).getByRole("heading").innerText()).toBe("编辑密钥");
    const before = await target.locator(".key-sub").innerText();
    expect(await page.locator("#key-name").inputValue()).toBe("脚本专用");
    expect(await dialog(page).locator("label[for=key-amount]").innerText()).toBe("剩余额度");
    expect(await page.locator("#key-amount").inputValue()).toBe("37.5");
    expect(await dialog(page).getByRole("radio", { name: "自定义" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.locator("#key-ips").inputValue()).toBe("203.0.113.7\n198.51.100.0/24");
    expect(await page.locator("#key-count").count()).toBe(0);

    const picker = dialog(page).locator(".picker");
    await expect.poll(() => picker.getByRole("checkbox").count()).toBe(19);
    expect(await picker.locator(".picker-head").innerText()).toMatch(/已选 3 个\s*清空/);
    const tabs = picker.getByRole("tablist", { name: "模型厂商" }).getByRole("tab");
    expect((await tabs.allInnerTexts())[0]).toBe("全部");
    expect(await tabs.last().getAttribute("aria-label") ?? (await tabs.last().textContent())).toMatch(/其他$/);
    // The model the group no longer lists stays ticked under "其他".
    await picker.getByRole("tab", { name: "其他" }).click();
    const boxes = picker.getByRole("checkbox");
    await expect.poll(() => boxes.allInnerTexts()).toEqual(["gpt-4o-legacy"]);
    expect(await boxes.first().getAttribute("aria-checked")).toBe("true");
    await screenshot(page, "keyform-edit-picker");
    expect(await a11y(page)).toEqual([]);
    await boxes.first().focus();
    await page.keyboard.press("Space");
    await expect.poll(() => picker.locator(".picker-head").innerText()).toMatch(/已选 2 个/);
    // Back to all vendors with the arrow keys, then search and tick by keyboard.
    await tabs.last().focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => tabs.first().getAttribute("aria-selected")).toBe("true");
    await picker.getByRole("searchbox", { name: "搜索模型" }).fill("KIMI");
    await expect.poll(() => boxes.allInnerTexts()).toEqual(["kimi-k2", "kimi-k2-turbo"]);
    await boxes.first().focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect(await boxes.nth(1).getAttribute("aria-checked")).toBe("true");
    await picker.getByRole("searchbox").fill("zzz");
    await expect.poll(() => picker.locator(".picker-none").innerText()).toBe("未找到匹配的模型");

    await dialog(page).getByRole("button", { name: "保存" }).click();
    await expect.poll(() => toastText(page)).toBe("已保存");
    await expect.poll(() => target.locator(".key-sub").innerText()).toContain("限 3 个模型");
    // The untouched expiry went back unchanged.
    const expiry = (text: string) => text.split(" · ").find((p) => p.endsWith("到期"));
    expect(expiry(await target.locator(".key-sub").innerText())).toBe(expiry(before));
    await s.finish();
  });

  it("offers cross-group retry only for the group auto and a plain list for a small group", async () => {
    const s = await openForm();
    const { page } = s;
    expect(await page.locator("#key-cross").count()).toBe(0);
    await page.locator(".adv-toggle").click();
    const picker = dialog(page).locator(".picker");
    await expect.poll(() => picker.getByRole("checkbox").count()).toBe(3);
    expect(await picker.getByRole("tablist").count()).toBe(0);
    expect(await picker.getByRole("searchbox").count()).toBe(0);
    expect(await picker.locator(".picker-head").innerText()).toMatch(/不限制$/);
    await s.finish();
  });
});
