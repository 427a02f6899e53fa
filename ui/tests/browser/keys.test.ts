import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openFrozen, openPreview, screenshot, textNow, useStage } from "./harness";

const stage = useStage();

// Colour contrasts come from the fixed palette; the side bar is the shell's and is checked with it.
const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const toastText = (page: Page) => textNow(page.locator(".toast"));
const row = (page: Page, name: string) => page.locator(".key-row", { has: page.locator(".key-title b", { hasText: name }) });
const dialog = (page: Page) => page.getByRole("dialog");

async function openKeys(query = "") {
  const s = await openPreview(stage, `page=keys${query ? `&${query}` : ""}`);
  return s;
}

describe("API keys page", { timeout: 60_000 }, () => {
  it("lists keys with their tags and details", async () => {
    const s = await openKeys();
    const { page } = s;
    await expect.poll(() => page.locator(".key-row").count()).toBe(4);
    const tags = (name: string) => row(page, name).locator(".ktag").allInnerTexts();
    // The key Codex uses is also the application's own: only the first tag shows.
    expect(await tags("Vorn · Codex 专线")).toEqual(["Codex 正在使用"]);
    expect(await tags("脚本专用")).toEqual(["有限制"]);
    expect(await tags("Vorn · 默认分组")).toEqual(["自动创建"]);
    expect(await tags("测试（已停用）")).toEqual(["已停用"]);
    const sub = (name: string) => row(page, name).locator(".key-sub").innerText();
    expect(await sub("Vorn · Codex 专线")).toMatch(/^sk-Vc8q…7f3a · 分组 Codex 专线 · 已用 \$12\.48 · 不限额度 · 永不过期 · 5 分钟前使用$/);
    expect(await sub("脚本专用")).toMatch(/ · 剩余 \$37\.50 · .+ 到期 · 限 3 个模型 · IP 白名单 2 条 · 3 天前使用$/);
    expect(await sub("Vorn · 默认分组")).toMatch(/ · \d{2}-\d{2} \d{2}:\d{2} 使用$|\d{4}-\d{2}-\d{2} \d{2}:\d{2} 使用$/);
    expect(await sub("测试（已停用）")).toContain("· 未使用");
    // Only the masked hint is on the page.
    expect(await page.locator(".key-list").innerText()).not.toMatch(/sk-[a-z0-9]{20,}/);
    const enable = row(page, "测试（已停用）").getByRole("button", { name: "启用" });
    expect(await enable.isEnabled()).toBe(true);
    await screenshot(page, "keys-list");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("keeps every detail of the meta line whole, also in a narrower window", async () => {
    const s = await openKeys();
    const { page } = s;
    await expect.poll(() => page.locator(".key-row").count()).toBe(4);
    // Each piece of a meta line (the hint and the details between " · ") as drawn: the line tops its
    // characters sit on. A piece on two lines has been broken inside.
    const brokenPieces = () => page.evaluate(() => {
      const broken: string[] = [];
      for (const sub of document.querySelectorAll(".key-sub")) {
        const walker = document.createTreeWalker(sub, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent ?? "";
          let from = 0;
          for (const piece of text.split(" · ")) {
            const start = text.indexOf(piece, from);
            from = start + piece.length;
            if (piece.trim() === "") continue;
            const range = document.createRange();
            range.setStart(node, start);
            range.setEnd(node, start + piece.length);
            const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
            if (tops.size !== 1) broken.push(piece);
          }
        }
      }
      return broken;
    });
    const pieces = () => page.locator(".key-sub").allInnerTexts();
    for (const width of [960, 820]) {
      await page.setViewportSize({ width, height: 640 });
      await expect.poll(brokenPieces).toEqual([]);
      // The details are all there, not cut.
      expect((await pieces()).join("\n")).toContain(" · 未使用");
      expect(await page.locator(".key-detail").evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).length)).toBe(0);
      await screenshot(page, `keys-meta-${width}`);
    }
    await s.finish();
  });

  it.each([
    ["keys=none", "暂无密钥，执行一键配置后将自动创建", "keys-empty"],
    ["open=keys-error", "网站暂时出了点问题，请稍后重试。", "keys-error"],
  ])("%s shows its state", async (query, text, shot) => {
    const s = await openKeys(query);
    const { page } = s;
    await expect.poll(() => page.getByText(text).isVisible()).toBe(true);
    if (query.includes("error")) {
      expect(await page.getByRole("alert").innerText()).toBe(text);
      expect(await page.getByRole("button", { name: "新建密钥" }).isDisabled()).toBe(true);
      await page.getByRole("button", { name: "重试" }).click();
      await expect.poll(() => page.getByRole("alert").innerText()).toBe(text);
    } else {
      expect(await page.getByRole("button", { name: "新建密钥" }).isEnabled()).toBe(true);
    }
    await screenshot(page, shot);
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows the loading skeleton while the list is read", async () => {
    const s = await openFrozen(stage, "page=keys", ".page-title");
    const { page } = s;
    expect(await page.getByRole("status", { name: "正在读取密钥" }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "新建密钥" }).isDisabled()).toBe(true);
    await screenshot(page, "keys-loading");
    await s.finish();
  });

  it("reveals a key only on request and copies it", async () => {
    const s = await openKeys();
    const { page } = s;
    await row(page, "脚本专用").getByRole("button", { name: "查看" }).click();
    const full = dialog(page).getByLabel("完整的密钥");
    await expect.poll(() => full.innerText()).toMatch(/^sk-[a-z0-9]{44}$/);
    expect(await dialog(page).getByRole("heading").innerText()).toBe("脚本专用");
    expect(await dialog(page).innerText()).toContain("请妥善保管，切勿泄露。持有密钥即可使用账户余额。");
    await screenshot(page, "keys-reveal");
    expect(await a11y(page)).toEqual([]);
    await dialog(page).getByRole("button", { name: "复制" }).click();
    await expect.poll(() => toastText(page)).toBe("已复制");
    await dialog(page).getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => dialog(page).count()).toBe(0);
    // The focus goes back to the button that opened the dialog.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("查看");
    await s.finish();
  });

  it("says so when both ways of copying fail", async () => {
    const s = await openKeys("", );
    const { page } = s;
    await page.evaluate(() => {
      document.execCommand = () => false;
      Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
    });
    await row(page, "Vorn · 默认分组").getByRole("button", { name: "查看" }).click();
    await dialog(page).getByRole("button", { name: "复制" }).click();
    await expect.poll(() => toastText(page)).toBe("复制失败，请手动复制");
    await s.finish();
  });

  it("asks before disabling the key Codex uses, acts at once on others", async () => {
    const s = await openKeys();
    const { page } = s;
    const inUse = row(page, "Vorn · Codex 专线");
    await inUse.getByRole("button", { name: "停用" }).click();
    await expect.poll(() => dialog(page).getByRole("heading").innerText()).toBe("停用 Codex 正在使用的密钥？");
    expect(await dialog(page).innerText()).toContain("停用后 Codex 将无法连接。重新启用或再次执行一键配置即可恢复。");
    await screenshot(page, "keys-disable-confirm");
    await dialog(page).getByRole("button", { name: "取消" }).click();
    await expect.poll(() => dialog(page).count()).toBe(0);
    expect(await inUse.locator(".ktag").allInnerTexts()).toEqual(["Codex 正在使用"]);

    await row(page, "脚本专用").getByRole("button", { name: "停用" }).click();
    await expect.poll(() => toastText(page)).toBe("已停用");
    await expect.poll(() => row(page, "脚本专用").locator(".ktag").allInnerTexts()).toEqual(["已停用", "有限制"]);
    expect(await dialog(page).count()).toBe(0);

    await row(page, "测试（已停用）").getByRole("button", { name: "启用" }).click();
    await expect.poll(() => toastText(page)).toBe("已启用");

    await inUse.getByRole("button", { name: "停用" }).click();
    await dialog(page).getByRole("button", { name: "停用" }).click();
    await expect.poll(() => toastText(page)).toBe("已停用");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await s.finish();
  });

  it("confirms deletion with the texts for the key in use and for others", async () => {
    const s = await openKeys();
    const { page } = s;
    await row(page, "脚本专用").getByRole("button", { name: "删除" }).click();
    await expect.poll(() => dialog(page).getByRole("heading").innerText()).toBe("删除“脚本专用”？");
    expect(await dialog(page).innerText()).toContain("删除后，使用该密钥的程序将立即失效，且无法恢复。");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);

    await row(page, "Vorn · Codex 专线").getByRole("button", { name: "删除" }).click();
    await expect.poll(() => dialog(page).getByRole("heading").innerText()).toBe("删除 Codex 正在使用的密钥？");
    expect(await dialog(page).innerText()).toContain("删除后 Codex 将无法连接，需要重新执行一键配置。密钥删除后无法恢复。");
    await screenshot(page, "keys-delete-confirm");
    expect(await a11y(page)).toEqual([]);
    await dialog(page).getByRole("button", { name: "删除" }).click();
    await expect.poll(() => toastText(page)).toBe("已删除，请重新执行一键配置");
    await expect.poll(() => page.locator(".key-row").count()).toBe(3);
    await s.finish();
  });
});
