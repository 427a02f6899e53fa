import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPreview, screenshot, useStage, type Session, type SessionOptions } from "./harness";

const stage = useStage();

const open = (query: string, options: SessionOptions = {}): Promise<Session> => openPreview(stage, query, options);

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLInputElement | null;
    return {
      label: el?.getAttribute("aria-label") ?? null,
      selected: el && "selectionStart" in el && el.selectionStart !== null ? el.value.slice(el.selectionStart, el.selectionEnd ?? 0) : null,
    };
  });

describe("login screen", () => {
  it.each(["light", "dark"] as const)("signed out, %s scheme", async (scheme) => {
    const s = await open(`demo=signedout&scheme=${scheme}`, { colorScheme: scheme === "dark" ? "light" : "dark" });
    const { page } = s;
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    expect(await page.getByLabel("用户名或邮箱").inputValue()).toBe("");
    expect((await focused(page)).label).toBe("用户名或邮箱");
    expect(await page.locator(".auth-alt").innerText()).toMatch(/还没有账号？\s*注册\s*·\s*忘记密码/);
    expect(await page.locator(".auth-foot").innerText()).toBe("www.vorn.example");
    expect(await page.locator("html").getAttribute("data-platform")).toBe("windows");
    expect(await page.locator("html").getAttribute("lang")).toBe("zh-CN");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe(scheme === "dark" ? "rgb(24, 24, 24)" : "rgb(255, 255, 255)");
    // No update offered in this scenario: no chip, no dialog.
    await page.waitForTimeout(800);
    expect(await page.locator(".auth-bar").count()).toBe(0);
    await screenshot(page, `login-${scheme}`);
    await s.finish();
  });

  it("local checks and a refused password mark and select the right field", async () => {
    const s = await open("demo=signedout");
    const { page } = s;
    const name = page.getByLabel("用户名或邮箱");
    const password = page.getByLabel("密码", { exact: true });
    await name.fill("   ");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("请输入用户名或邮箱");
    expect((await focused(page)).label).toBe("用户名或邮箱");
    await name.fill("demo");
    expect(await page.getByRole("alert").innerText()).toBe("请输入用户名或邮箱");
    await page.getByRole("button", { name: "继续" }).click();
    await expect.poll(() => page.getByRole("alert").innerText()).toBe("请输入密码");
    expect(await password.evaluate((el) => el.closest(".field")?.getAttribute("data-invalid"))).toBe("true");
    await password.fill("secret");
    await page.getByRole("button", { name: "显示密码" }).click();
    expect(await password.getAttribute("type")).toBe("text");
    expect(await page.getByRole("button", { name: "隐藏密码" }).getAttribute("aria-pressed")).toBe("true");
    await s.finish();
  });

  it("the login-error scenario shows the refusal with the password selected", async () => {
    const s = await open("demo=signedout&open=login-error");
    const { page } = s;
    await expect.poll(() => page.getByRole("alert").textContent(), { timeout: 5000 }).toBe("用户名或密码错误");
    await expect.poll(() => focused(page)).toEqual({ label: "密码", selected: "wrong-password" });
    expect(await page.getByLabel("密码", { exact: true }).evaluate((el) => el.closest(".field")?.getAttribute("data-invalid"))).toBe("true");
    await s.finish();
  });

  it("two-step login: refused code, back, and a second sign-in to the shell", async () => {
    const s = await open("demo=need2fa");
    const { page } = s;
    await expect.poll(() => page.getByRole("heading", { name: "两步验证" }).isVisible()).toBe(true);
    expect((await focused(page)).label).toBe("验证码或备用码");
    await page.getByLabel("验证码或备用码").fill("12");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("验证码不正确");
    await expect.poll(() => focused(page)).toEqual({ label: "验证码或备用码", selected: "12" });

    await page.getByRole("button", { name: "返回" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "登录 Vorn 账号" }).isVisible()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.getByLabel("用户名或邮箱").fill("  demo  ");
    await page.getByLabel("密码", { exact: true }).fill("   ");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("heading", { name: "两步验证" }).isVisible()).toBe(true);
    expect(await page.getByLabel("验证码或备用码").inputValue()).toBe("");
    await page.getByLabel("验证码或备用码").fill(" 123456 ");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("button", { name: "工作台" }).isVisible(), { timeout: 5000 }).toBe(true);
    await s.finish();
  });

  it("a version offered on the login screen is not offered again after signing in", async () => {
    const s = await open("demo=signedout&update=available&open=relogin");
    const { page } = s;
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await page.getByLabel("用户名或邮箱").inputValue()).toBe("demo");
    await dialog.getByRole("button", { name: "暂不更新" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    const chip = page.locator(".auth-bar .chip");
    expect(await chip.innerText()).toBe("有新版本");
    expect(await chip.getAttribute("title")).toBe("Vorn 0.2.0");
    await page.getByLabel("密码", { exact: true }).fill("pw");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".topbar .chip", { hasText: "有新版本" }).isVisible()).toBe(true);
    await page.waitForTimeout(300);
    expect(await dialog.count()).toBe(0);
    await s.finish();
  });
});
