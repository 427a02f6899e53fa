// The information pages: announcements (and, as they land, the other pages of the 服务 group).
import jsQR from "jsqr";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axeFindings, openFrozen, openPreview, openSession, screenshot, SHOP_ORIGIN, textNow, useStage, type Session } from "./harness";

const stage = useStage();

const a11y = (page: Page) => axeFindings(page, ["color-contrast"], [".sidebar"]);
const nav = (page: Page, label: string) => page.getByRole("navigation", { name: "导航" }).getByRole("button", { name: label });

const SNAPSHOT = {
  version: "0.7.0", platform: "windows", canInstall: true, sandbox: false, loggedIn: true,
  account: { id: 7, username: "lin", displayName: "林", emailMasked: null, group: "default", balanceText: "$3.00", balance: 3, syncedAt: 1_765_000_000_000 },
  site: { systemName: "Vorn", origin: "https://relay.vorn.example", docsUrl: null, registerEnabled: true },
  codex: { installed: true, path: "C:\\Codex\\ChatGPT.exe", version: "26.1111", running: false, needsRestart: false, source: "auto" },
  config: {
    managed: true, group: "default", model: "gpt-5-codex", effort: "high", chinese: true, keyHint: "sk-…a1b2", configPath: "C:\\c.toml",
    appliedAt: 1, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
  },
  line: { ok: true, latencyMs: 120, message: null },
  prefs: { group: "default", model: "gpt-5-codex", effort: "high", chinese: true },
  lastUsername: null,
};

/**
 * A window IPC object answering from scripts: each command's list of answers ({ok} or {err}) is used in
 * order, its last one repeating; commands without a script answer harmless defaults.
 */
function windowIpc(replies: Record<string, unknown[]>): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const snapshot = ${JSON.stringify(SNAPSHOT)};
    window.__calls = [];
    const defaults = { get_state: snapshot, refresh_account: snapshot, check_update: null, announcements: [],
      release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [] };
    window.__VORN_IPC__ = {
      invoke(command, args) {
        window.__calls.push([command, args]);
        const script = replies[command];
        const reply = script ? (script.length > 1 ? script.shift() : script[0]) : { ok: command in defaults ? defaults[command] : null };
        return new Promise((resolve, reject) => setTimeout(() => ("err" in reply ? reject(reply.err) : resolve(reply.ok)), 30));
      },
      listen() { return Promise.resolve(() => undefined); },
    };
  })();`;
}

async function openWindow(replies: Record<string, unknown[]>): Promise<Session> {
  const s = await openSession(stage.browser, { initScript: windowIpc(replies) });
  await s.page.goto(`${stage.served.origin}/`);
  return s;
}

const entries = (page: Page) => page.locator("ul.news-list > li");
const unread = (page: Page) => page.locator(".news-list").getByRole("img", { name: "未读" });

describe("announcements page", { timeout: 60_000 }, () => {
  it("lists the news with unread marks that stay until the user comes back", async () => {
    const s = await openPreview(stage, "page=announcements");
    const { page } = s;
    await expect.poll(() => entries(page).count()).toBe(3);
    expect(await page.getByRole("heading", { level: 1 }).innerText()).toBe("公告");
    expect(await entries(page).locator("time").allInnerTexts()).toEqual(["12-12", "12-08", "11-30"]);
    expect(await entries(page).nth(1).locator(".news-extra").innerText()).toBe("已完成");
    expect(await entries(page).nth(0).locator(".news-extra").count()).toBe(0);
    expect(await unread(page).count()).toBe(1);
    // Read now: the side bar's pip goes at once, the mark stays while the page is open.
    await expect.poll(() => nav(page, "公告").getByRole("img", { name: "有新公告" }).count()).toBe(0);
    await screenshot(page, "announcements");
    expect(await a11y(page)).toEqual([]);
    await nav(page, "工作台").click();
    await nav(page, "公告").click();
    await expect.poll(() => entries(page).count()).toBe(3);
    expect(await unread(page).count()).toBe(0);
    await s.finish();
  });

  it("says so when there is no news", async () => {
    const s = await openPreview(stage, "page=announcements&news=none");
    const { page } = s;
    await expect.poll(() => textNow(page.locator(".news-empty"))).toBe("暂无公告");
    await screenshot(page, "announcements-empty");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows placeholders while the first load runs", async () => {
    const s = await openFrozen(stage, "page=announcements", ".page-title");
    const { page } = s;
    const busy = page.getByRole("status", { name: "正在读取公告" });
    expect(await busy.getAttribute("aria-busy")).toBe("true");
    expect(await busy.locator(".news-item").count()).toBe(3);
    await screenshot(page, "announcements-loading");
    await s.finish();
  });

  it("shows a failed first load with 重试, then odd entries as they are", async () => {
    const s = await openWindow({
      announcements: [
        { err: { code: "network", message: "连不上 relay.vorn.example，请检查网络。" } },
        { ok: [{ id: "a".repeat(64), date: "不是日期", content: "第一行\n第二行", extra: "", kind: "default", isNew: false }] },
      ],
    });
    const { page } = s;
    await nav(page, "公告").click();
    const alert = page.locator(".news-failed").getByRole("alert");
    await expect.poll(() => textNow(alert)).toBe("连不上 relay.vorn.example，请检查网络。");
    await screenshot(page, "announcements-error");
    expect(await a11y(page)).toEqual([]);
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => entries(page).count()).toBe(1);
    const entry = entries(page).first();
    expect(await entry.locator("time").innerText()).toBe("");
    expect(await entry.locator("time").getAttribute("datetime")).toBe("不是日期");
    expect(await entry.locator(".news-content").innerText()).toBe("第一行\n第二行");
    expect(await entry.locator(".news-extra").count()).toBe(0);
    await s.finish();
  });
});

const point = (status: string) => ({ status, label: status === "operational" ? "正常" : "超时", latencyMs: 500, checkedAt: "2026-12-13T08:00:00Z" });
const statusModel = (id: string, status = "operational") => ({
  id, status, label: "正常", latencyMs: 420, checkedAt: null, history: [point(status)], uptime: 100.0,
});
const report = (groups: object[], generatedAt: string | null) => ({
  overallStatus: "operational", overallLabel: "全部正常", overallMessage: "", generatedAt, groups, models: [], fetchedAt: 1,
});

describe("status page", { timeout: 60_000 }, () => {
  const groupNames = (page: Page) => page.locator(".st-group h2").allInnerTexts();

  it("shows every group with its bars, the model in use first, and filters what needs attention", async () => {
    const s = await openPreview(stage, "page=status");
    const { page } = s;
    await expect.poll(() => textNow(page.locator(".st-summary"))).toMatch(/部分模型响应较慢\s*12 个模型中 11 个正常/);
    expect(await groupNames(page)).toEqual(["OpenAI", "Anthropic", "Google", "DeepSeek"]);
    const first = page.locator(".st-model").first();
    expect(await first.locator(".st-id").innerText()).toBe("gpt-5-codex");
    expect(await first.locator(".tag").innerText()).toBe("正在使用");
    expect(await first.getByRole("img", { name: /^最近 24 次检测，可用率 100%$/ }).count()).toBe(1);
    expect(await textNow(page.locator(".st-hint"))).toBe("最近 24 次检测，左侧较早、右侧最新");
    expect(await textNow(page.locator(".st-foot"))).toMatch(/^约每 30 分钟检测一次 · 更新于 \d\d:\d\d$/);
    // A model without latency shows "—", one without history has no strip.
    const glm = page.locator(".st-model", { has: page.getByText("glm-4.6", { exact: true }) });
    expect(await glm.locator(".st-bars").count()).toBe(0);
    const r1 = page.locator(".st-model", { has: page.getByText("deepseek-r1", { exact: true }) });
    expect(await r1.locator(".st-latency").innerText()).toBe("—");
    await screenshot(page, "status");
    expect(await a11y(page)).toEqual([]);

    await page.getByRole("radio", { name: "需要关注" }).click();
    // The degraded model, and an operational one whose history holds a timeout.
    await expect.poll(() => page.locator(".st-id").allInnerTexts()).toEqual(["claude-opus-4-1", "gemini-2.5-flash"]);
    expect(await page.locator(".st-group-head span").allInnerTexts()).toEqual(["1 个 · 0 个正常", "1 个 · 全部正常"]);
    expect(await textNow(page.locator(".st-summary-count"))).toBe("12 个模型中 11 个正常");
    await screenshot(page, "status-attention");
    await s.finish();
  });

  it("shows a failed first load with 重试", async () => {
    const s = await openPreview(stage, "page=status&demo=linefail");
    const { page } = s;
    await expect.poll(() => textNow(page.locator(".st-failed").getByRole("alert"))).toBe("服务状态暂时读不到，稍后会自动重试。");
    expect(await page.locator(".st-failed").getByRole("button", { name: "重试" }).isVisible()).toBe(true);
    await screenshot(page, "status-error");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows placeholders while the first report loads", async () => {
    const s = await openFrozen(stage, "page=status", ".page-title");
    const busy = s.page.getByRole("status", { name: "正在读取服务状态" });
    expect(await busy.locator(".st-row").count()).toBe(3);
    await screenshot(s.page, "status-loading");
    await s.finish();
  });

  it.each([
    ["a report without models", report([{ id: "a", name: "空组", models: [] }], "not a time"), "暂无状态数据"],
    ["nothing that needs attention", report([{ id: "g", name: "OpenAI", models: [statusModel("gpt-5")] }], null), "没有需要关注的模型"],
  ])("%s", async (_name, answer, text) => {
    const s = await openWindow({ service_status: [{ ok: answer }] });
    const { page } = s;
    await nav(page, "服务状态").click();
    await expect.poll(() => textNow(page.locator(".st-summary"))).toMatch(/^全部正常/);
    if (text === "没有需要关注的模型") await page.getByRole("radio", { name: "需要关注" }).click();
    else expect(await page.locator(".st-tools").count()).toBe(0);
    await expect.poll(() => textNow(page.locator(".st-empty, .st-none"))).toBe(text);
    expect(await textNow(page.locator(".st-foot"))).toBe("约每 30 分钟检测一次");
    await screenshot(page, text === "暂无状态数据" ? "status-empty" : "status-none");
    await s.finish();
  });
});

describe("model market page", { timeout: 60_000 }, () => {
  const row = (page: Page, id: string) => page.locator(".mk-item", { has: page.locator(".mono", { hasText: new RegExp(`^${id}$`) }) });
  const input = (page: Page, id: string) => row(page, id).locator(".mk-main .mk-price").first().getAttribute("aria-label");
  const summary = (page: Page) => textNow(page.locator(".mk-summary span").first());

  it("prices every model by its cheapest group, per chosen group, with search and details", async () => {
    const s = await openPreview(stage, "page=models");
    const { page } = s;
    await expect.poll(() => summary(page)).toBe("共 11 个模型");
    expect(await page.getByRole("tablist", { name: "模型厂商" }).getByRole("tab").count()).toBe(5);
    expect(await row(page, "gpt-5-codex").locator(".tag").innerText()).toBe("正在使用");
    expect(await input(page, "gpt-5-codex")).toBe("输入 $1.00");
    expect(await row(page, "claude-opus-4-1").locator(".mk-price").nth(3).getAttribute("aria-label")).toBe("缓存创建 $18.75");
    expect(await row(page, "gpt-5").locator(".mk-price").nth(3).getAttribute("aria-label")).toBe("缓存创建 无");
    expect(await textNow(row(page, "mj-imagine").locator(".mk-wide"))).toBe("按次计费 $0.10");
    expect(await textNow(row(page, "deep-research").locator(".mk-wide"))).toBe("动态计费，以网站为准");
    expect(await textNow(page.locator(".st-foot"))).toBe("实际扣费以密钥所属分组为准（当前：Codex 专线）");
    await screenshot(page, "market");
    expect(await a11y(page)).toEqual([]);

    await page.getByRole("combobox", { name: "计价分组" }).click();
    await page.getByRole("option", { name: /^默认分组/ }).click();
    await expect.poll(() => input(page, "gpt-5-codex")).toBe("输入 $1.25");
    await page.getByRole("combobox", { name: "计价分组" }).click();
    await page.getByRole("option", { name: /^Codex 专线/ }).click();
    await expect.poll(() => summary(page)).toBe("3 / 11 个模型");
    expect(await row(page, "gpt-5-nano").count()).toBe(0);

    await page.getByRole("combobox", { name: "计价分组" }).click();
    await page.getByRole("option", { name: /^全部分组/ }).click();
    await page.getByRole("searchbox", { name: "搜索模型" }).fill("CLAUDE");
    await expect.poll(() => summary(page)).toBe("3 / 11 个模型");
    expect(await page.getByRole("tablist", { name: "模型厂商" }).count()).toBe(0);
    await row(page, "claude-sonnet-4-5").locator(".mk-main").click();
    const detail = row(page, "claude-sonnet-4-5").locator(".mk-detail");
    expect(await detail.getByRole("table", { name: "分段计价" }).locator("[role=cell]").allInnerTexts())
      .toEqual(["单次输入不超过 20 万 tokens", "单次输入超过 20 万 tokens"]);
    expect(await detail.locator("dd").first().innerText()).toBe("分段计价");
    expect(await detail.locator(".mk-chip[data-basis]").innerText()).toBe("默认分组 原价");
    await screenshot(page, "market-detail");
    await page.getByRole("searchbox", { name: "搜索模型" }).fill("no-such-model");
    await expect.poll(() => textNow(page.locator(".st-empty"))).toBe("未找到匹配的模型");
    await s.finish();
  });

  it("shows a failed first load with 重试", async () => {
    const s = await openPreview(stage, "page=models&demo=linefail");
    const { page } = s;
    await expect.poll(() => textNow(page.locator(".st-failed").getByRole("alert"))).toBe("模型价格暂时读不到，请检查网络后重试。");
    await screenshot(page, "market-error");
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows placeholders while the prices load and says so when there are no models", async () => {
    const s = await openFrozen(stage, "page=models", ".page-title");
    expect(await s.page.getByRole("status", { name: "正在读取模型和价格" }).locator(".skel").count()).toBe(4);
    await screenshot(s.page, "market-loading");
    await s.finish();
    const w = await openWindow({
      market: [{ ok: { currency: { symbol: "¥", rate: 7, tokens: false }, groups: [], vendors: [], modelCount: 0 } }],
    });
    await nav(w.page, "模型广场").click();
    await expect.poll(() => textNow(w.page.locator(".st-empty"))).toBe("暂无可用模型");
    await screenshot(w.page, "market-empty");
    await w.finish();
  });
});

const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

describe("shop page", { timeout: 60_000 }, () => {
  const cards = (page: Page) => page.locator(".shop-group .shop-card");
  const card = (page: Page, title: string) => page.locator(".shop-card", { has: page.locator(".shop-title", { hasText: title }) });

  it("shows the catalogue by category, covers or their fallback, and opens a product", async () => {
    const s = await openSession(stage.browser);
    const { page } = s;
    // Covers come from the shop host: served here, one of them broken.
    await page.route(`${SHOP_ORIGIN}/**`, (route) =>
      route.request().url().includes("claude-pro-month") ? route.fulfill({ body: "not a picture", contentType: "image/png" }) : route.fulfill({ body: PNG, contentType: "image/png" }));
    await page.goto(`${stage.served.origin}/?still=1&platform=windows&page=shop`);
    await expect.poll(() => cards(page).count()).toBe(13);
    const tabs = page.getByRole("tablist", { name: "商品分类" }).getByRole("tab");
    expect((await tabs.allInnerTexts()).map((t) => t.replace(/\s+/g, " "))).toEqual(["全部 13", "ChatGPT 4", "Claude 3", "Gemini 3", "其他 3"]);
    expect(await page.locator(".shop-heading").allInnerTexts()).toEqual(["ChatGPT", "Claude", "Gemini", "其他"]);
    await expect.poll(() => textNow(card(page, "Claude Pro 月卡").locator(".shop-letter"))).toBe("C");
    await expect.poll(() => card(page, "ChatGPT Plus 月卡").locator("img[data-loaded]").count()).toBe(1);
    const out = card(page, "Gemini Ultra 月卡");
    expect(await out.getAttribute("class")).toContain("is-out");
    expect(await out.getByRole("button", { name: "已售罄" }).isDisabled()).toBe(true);
    expect(await out.locator(".shop-stock").count()).toBe(0);
    expect(await card(page, "ChatGPT Plus 月卡").locator(".shop-title").getAttribute("title")).toBe("ChatGPT Plus 月卡 · 官方渠道 · 当天到账");
    expect(await textNow(page.locator(".st-foot"))).toBe("下单与付款在 Vorn 商城完成");
    await screenshot(page, "shop");
    expect(await a11y(page)).toEqual([]);

    await card(page, "ChatGPT Plus 月卡").getByRole("button", { name: "购买" }).click();
    await expect.poll(() => textNow(page.locator(".toast"))).toBe("沙盒模式：没有真的打开浏览器");
    await tabs.filter({ hasText: "Claude" }).click();
    await expect.poll(() => cards(page).count()).toBe(3);
    expect(await page.locator(".shop-heading").count()).toBe(0);
    await s.finish();
  });

  it.each([
    ["shop-error", "error"],
    ["shop-empty", "empty"],
    ["shop-noimg", "noimg"],
  ])("scenario %s", async (open, name) => {
    const s = await openPreview(stage, `page=shop&open=${open}`);
    const { page } = s;
    if (name === "error") {
      await expect.poll(() => textNow(page.locator(".st-failed").getByRole("alert"))).toBe("商城暂时无法访问，请稍后重试。");
    } else if (name === "empty") {
      await expect.poll(() => textNow(page.locator(".st-none"))).toBe("暂无在售商品");
    } else {
      await expect.poll(() => page.locator(".shop-letter").count()).toBe(13);
      expect(await page.locator(".shop-cover img").count()).toBe(0);
    }
    await screenshot(page, `shop-${name}`);
    expect(await a11y(page)).toEqual([]);
    await s.finish();
  });

  it("shows placeholder cards while the catalogue loads", async () => {
    const s = await openFrozen(stage, "page=shop", ".page-title");
    expect(await s.page.getByRole("status", { name: "正在读取商品" }).locator(".shop-card").count()).toBe(6);
    await screenshot(s.page, "shop-loading");
    await s.finish();
  });
});

describe("support page", { timeout: 60_000 }, () => {
  it("shows the group with its QR code, joins it, and links the docs and the site", async () => {
    const s = await openPreview(stage, "page=support");
    const { page } = s;
    const qr = page.getByRole("img", { name: "Vorn 用户群的加群二维码" });
    await expect.poll(() => qr.count()).toBe(1);
    expect(await qr.getAttribute("width")).toBe("132");
    // What the page drew, rasterised in the page and read back by a QR reader.
    const pixels = await qr.evaluate(async (svg) => {
      const image = new Image();
      image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(svg))}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 264;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0, 264, 264);
      return Array.from(context.getImageData(0, 0, 264, 264).data);
    });
    expect(jsQR(Uint8ClampedArray.from(pixels), 264, 264)?.data).toBe("https://qm.qq.com/q/vorndemo");
    expect(await textNow(page.locator(".sup-card .sup-desc"))).toBe("使用交流、故障反馈");
    expect(await page.locator(".sup-links .sup-desc").allInnerTexts()).toEqual(["www.vorn.example/docs", "www.vorn.example"]);
    await screenshot(page, "support");
    expect(await a11y(page)).toEqual([]);
    await page.getByRole("button", { name: "一键加群" }).click();
    await expect.poll(() => textNow(page.locator(".toast"))).toBe("沙盒模式：没有真的打开浏览器");
    await s.finish();
  });

  it("keeps only the links card without groups, and a failed list is silent", async () => {
    const s = await openPreview(stage, "page=support&group=none");
    await expect.poll(() => s.page.locator(".sup-links .sup-row").count()).toBe(2);
    expect(await s.page.locator(".sup-card").count()).toBe(0);
    await screenshot(s.page, "support-empty");
    await s.finish();
    const w = await openWindow({ communities: [{ err: { code: "server", message: "x" } }] });
    await nav(w.page, "客服支持").click();
    await expect.poll(() => w.page.locator(".sup-links .sup-row").count()).toBe(2);
    // The window's site has no docs address.
    expect(await w.page.locator(".sup-links .sup-desc").first().innerText()).toBe("暂无");
    expect(await w.page.locator(".sup-links").getByRole("button", { name: "打开" }).first().isDisabled()).toBe(true);
    expect(await w.page.getByRole("alert").count()).toBe(0);
    await w.finish();
  });
});
