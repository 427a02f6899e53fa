import { describe, expect, it } from "vitest";
import { openPreview, screenshot, useStage, type Session, type SessionOptions } from "./harness";

const stage = useStage();

const open = (query: string, options: SessionOptions = {}): Promise<Session> => openPreview(stage, query, options);

describe("update dialog", () => {
  it("an available update opens once by itself and again from the chip", async () => {
    const s = await open("demo=ready&update=available");
    const { page } = s;
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.isVisible(), { timeout: 5000 }).toBe(true);
    expect(await dialog.getByRole("heading").innerText()).toBe("发现新版本");
    expect(await dialog.locator(".update-versions").innerText()).toBe("Vorn 0.1.0 → 0.2.0");
    expect(await dialog.locator(".update-notes").innerText()).toContain("登录更稳");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    const chip = page.locator(".topbar .chip", { hasText: "有新版本" });
    expect(await chip.getAttribute("title")).toBe("Vorn 0.2.0");
    expect(await page.getByRole("img", { name: "有新版本" }).count()).toBe(1);
    await chip.click();
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await dialog.getByRole("button", { name: "暂不更新" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain("有新版本");
    await s.finish();
  });

  it("progress shows percent and sizes, and the dialog cannot be closed", async () => {
    const s = await open("demo=ready&update=available&open=update-progress");
    const { page } = s;
    const bar = page.getByRole("progressbar", { name: "更新进度" });
    await expect.poll(() => bar.getAttribute("aria-valuenow"), { timeout: 8000 }).toBe("60");
    expect(await page.getByRole("dialog").getByRole("heading").innerText()).toBe("正在更新");
    expect(await page.locator(".update-status").innerText()).toBe("正在下载 60% · 3 MB / 6 MB");
    expect(await page.getByRole("button", { name: "请稍候" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.mouse.click(10, 10);
    expect(await page.getByRole("dialog").isVisible()).toBe(true);
    await s.finish();
  });

  it("a failed install shows the error and offers retry and close", async () => {
    const s = await open("demo=ready&update=available&open=update-failed");
    const { page } = s;
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("heading").innerText(), { timeout: 8000 }).toBe("更新未完成");
    expect(await dialog.getByRole("alert").innerText()).toBe("更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。");
    expect(await dialog.locator(".update-notes").count()).toBe(0);
    expect(await dialog.getByRole("button", { name: "重试" }).isEnabled()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    await s.finish();
  });

  it("an unsupported update check shows no update features", async () => {
    const s = await open("demo=ready&update=unsupported&open=update");
    const { page } = s;
    await page.waitForTimeout(1200);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.getByText("有新版本").count()).toBe(0);
    await s.finish();
  });
});

describe("shell", () => {
  it("account menu works from the keyboard and signs out", async () => {
    const s = await open("demo=ready");
    const { page } = s;
    const button = page.getByRole("button", { name: "账户：de***@vorn.example" });
    await expect.poll(() => button.isVisible()).toBe(true);
    expect(await button.innerText()).toMatch(/演\s*de\*\*\*@vorn\.example\s*余额 \$14\.99/);
    await button.focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await expect.poll(() => menu.isVisible()).toBe(true);
    const active = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    await expect.poll(active).toBe("我的账户");
    // The menu may move focus a frame after the key press, so each step waits for it.
    await page.keyboard.press("ArrowUp");
    await expect.poll(active).toBe("退出登录");
    await page.keyboard.press("ArrowDown");
    await expect.poll(active).toBe("我的账户");
    await page.keyboard.press("ArrowDown");
    await expect.poll(active).toBe("钱包与充值");
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    await expect.poll(active).toContain("de***@vorn.example");

    await page.keyboard.press("Enter");
    await expect.poll(active).toBe("我的账户");
    await page.keyboard.press("ArrowDown");
    await expect.poll(active).toBe("钱包与充值");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("heading", { name: "钱包" }).isVisible(), { timeout: 5000 }).toBe(true);
    expect(await page.getByRole("button", { name: "钱包" }).getAttribute("aria-current")).toBe("page");

    await button.click();
    await page.getByRole("menuitem", { name: "退出登录" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible(), { timeout: 5000 }).toBe(true);
    await s.finish();
  });

  it("frame with the account menu open", async () => {
    const s = await open("demo=ready&open=account-menu&sandbox=1");
    const { page } = s;
    await expect.poll(() => page.getByRole("menu").isVisible()).toBe(true);
    expect(await page.locator(".topbar .tag").innerText()).toBe("沙盒");
    const nav = await page.locator(".nav").innerText();
    expect(nav.replace(/\s+/g, " ")).toBe(
      "工作台 使用日志 模型广场 钱包 API 密钥 服务 AI 代充 服务状态 公告 客服支持 工具 配置与备份 诊断与修复 安装与更新",
    );
    await expect.poll(() => page.getByRole("img", { name: "有新公告" }).count()).toBe(1);
    await screenshot(page, "shell-account-menu");
    await s.finish();
  });

  it("announcements are marked read once while the page is open", async () => {
    const s = await open("demo=ready&page=announcements");
    const { page } = s;
    const marks: string[] = [];
    page.on("console", (m) => {
      if (m.text().includes("公告已读")) marks.push(m.text());
    });
    await expect.poll(() => page.getByRole("heading", { name: "公告" }).isVisible()).toBe(true);
    await expect.poll(() => marks.length).toBe(1);
    expect(await page.getByRole("img", { name: "有新公告" }).count()).toBe(0);
    await page.getByRole("button", { name: "工作台" }).click();
    await page.getByRole("button", { name: "公告" }).click();
    await page.waitForTimeout(400);
    expect(marks).toEqual(["[假内核] 公告已读 1"]);
    await s.finish();
  });

  it.each([
    ["ready", "线路正常", "86 ms · 点击重新检测"],
    ["linefail", "线路连不上", "连不上 www.vorn.example，请检查网络或代理设置。"],
  ])("line chip in state %s", async (demo, label, tooltip) => {
    const s = await open(`demo=${demo}`);
    const { page } = s;
    const chip = page.locator(".line-chip");
    await expect.poll(() => chip.innerText()).toBe(label);
    expect(await chip.getAttribute("title")).toBe(tooltip);
    // The busy state lasts only as long as the refresh: record it from inside the page
    // at the moment it is drawn, instead of sampling it from outside where a loaded
    // machine can see "disabled" and then, one call later, the refresh already over.
    await chip.evaluate((el) => {
      const seen = { busyWithSpinner: false };
      (window as unknown as { __chipSeen: typeof seen }).__chipSeen = seen;
      new MutationObserver(() => {
        if ((el as HTMLButtonElement).disabled && el.querySelector(".spinner")) seen.busyWithSpinner = true;
      }).observe(el, { attributes: true, childList: true, subtree: true });
    });
    await chip.click();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __chipSeen: { busyWithSpinner: boolean } }).__chipSeen.busyWithSpinner))
      .toBe(true);
    await expect.poll(() => chip.isDisabled(), { timeout: 3000 }).toBe(false);
    expect(await chip.locator(".dot").count()).toBe(1);
    await s.finish();
  });
});
