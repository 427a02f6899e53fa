// The usage logs and the model market at the window's default and smallest sizes, with classic
// scrollbars that take room from the page as Chromium draws them on Windows.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPreview, openSession, screenshot, useStage, type Session } from "./harness";

const stage = useStage({ scrollbars: true });

const SIZES = [[960, 640], [820, 620]] as const;

const SNAPSHOT = {
  version: "0.7.0", platform: "windows", canInstall: true, sandbox: false, loggedIn: true,
  account: { id: 7, username: "lin", displayName: "林", emailMasked: null, group: "default", balanceText: "$3.00", balance: 3, syncedAt: 1_765_000_000 },
  site: { systemName: "Vorn", origin: "https://relay.vorn.example", docsUrl: null, registerEnabled: false },
  codex: { installed: true, path: "C:\\Codex\\ChatGPT.exe", version: "26.1111", running: false, needsRestart: false, source: "auto" },
  config: {
    managed: false, group: null, model: null, effort: null, chinese: true, keyHint: null, configPath: "C:\\c.toml",
    appliedAt: null, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
  },
  line: { ok: true, latencyMs: 120, message: null },
  prefs: { group: null, model: null, effort: null, chinese: true },
  lastUsername: null,
};

const LONG_MODEL = "claude-sonnet-4-5-20250929-thinking-preview";
const MODELS = ["claude-sonnet-4-5", "gpt-5-codex", LONG_MODEL];
// Rows from an earlier year show the year in their time: the widest time the table shows.
const AT = Date.parse("2023-11-14T21:33:20+08:00") / 1000;

const logRow = (i: number) => ({
  at: AT - i * 60, model: MODELS[i % 3], keyName: i % 2 ? "Vorn · Codex 专线" : "脚本专用", group: "Codex 专线",
  inputTokens: 41_395, outputTokens: 3_165, cacheTokens: 15_334, writeTokens: 1_024, cost: "$0.0834",
  seconds: 80, firstMs: 2300, stream: true, speed: 279, summary: "$1.25 / $10.00",
  sections: [{ title: "概览", rows: [{ label: "模型", value: MODELS[i % 3] }] }],
});

/** The window's IPC object with thirty old log rows, of which more pages exist. */
const IPC = `(() => {
  const snapshot = ${JSON.stringify(SNAPSHOT)};
  const replies = {
    get_state: snapshot, refresh_account: snapshot, check_update: null, announcements: [], codex_packages: [],
    release_info: { codex: null, codexIsNewer: false, mirror: null },
    usage_logs: { rows: ${JSON.stringify(Array.from({ length: 30 }, (_, i) => logRow(i)))}, total: 90, page: 1, hasMore: true, cost: "$7.51" },
    market: { currency: { symbol: "$", rate: 1, tokens: false }, groups: [], vendors: [], modelCount: 0 },
    api_keys: [],
  };
  window.__VORN_IPC__ = {
    invoke(command) {
      return new Promise((resolve) => setTimeout(() => resolve(command in replies ? replies[command] : null), 20));
    },
    listen() { return Promise.resolve(() => undefined); },
  };
})();`;

/** Width a scrollbar takes from its box: 0 when scrollbars are drawn over the content. */
const scrollbarWidth = (page: Page) =>
  page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.cssText = "position:absolute;width:100px;height:100px;overflow:scroll";
    document.body.append(probe);
    const width = probe.offsetWidth - probe.clientWidth;
    probe.remove();
    return width;
  });

/** The box that shows on screen of the element's scrolling area: its border box less its scrollbars. */
const visibleBox = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    const left = r.left + e.clientLeft;
    const top = r.top + e.clientTop;
    return { left, top, right: left + e.clientWidth, bottom: top + e.clientHeight, scrollWidth: e.scrollWidth, clientWidth: e.clientWidth };
  });

/** For each element, whether its text is cut (wider than its box) and its title. */
const cut = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((all) =>
    all.map((e) => ({ text: e.textContent ?? "", cut: e.scrollWidth > e.clientWidth, title: e.closest("[title]")?.getAttribute("title") ?? null })),
  );

async function openLogs(width: number, height: number): Promise<Session> {
  const s = await openSession(stage.browser, { initScript: IPC });
  const { page } = s;
  await page.setViewportSize({ width, height });
  await page.goto(`${stage.served.origin}/`);
  await page.getByRole("navigation", { name: "导航" }).getByRole("button", { name: "使用日志" }).click();
  await expect.poll(() => page.locator(".log-row").count()).toBe(30);
  // Rows are drawn lazily; the ones measured must have been laid out.
  await page.locator(".log-row").nth(2).evaluate((e) => e.scrollIntoView({ block: "nearest" }));
  await page.locator(".content").evaluate((e) => e.scrollTo({ top: 0 }));
  expect(await scrollbarWidth(page)).toBeGreaterThanOrEqual(15);
  return s;
}

describe("usage logs with classic scrollbars", { timeout: 60_000 }, () => {
  it.each(SIZES)("at %i × %i the times and ordinary model names show whole, long names in full as a tooltip", async (width, height) => {
    const s = await openLogs(width, height);
    const { page } = s;
    const times = (await cut(page, ".log-row .log-cell:first-child .log-main")).slice(0, 3);
    expect(times.map((t) => t.text)).toEqual(["2023-11-14 21:33", "2023-11-14 21:32", "2023-11-14 21:31"]);
    expect(times.filter((t) => t.cut)).toEqual([]);
    const models = (await cut(page, ".log-row .log-cell:nth-child(2) .log-main")).slice(0, 3);
    expect(models.map((m) => m.text)).toEqual(MODELS);
    expect(models.slice(0, 2).filter((m) => m.cut)).toEqual([]);
    expect(models[2]).toMatchObject({ cut: true, title: LONG_MODEL });
    await s.finish();
  });

  it("at 960 × 640 the whole table fits beside the scrollbar, with no sideways scrolling", async () => {
    const s = await openLogs(960, 640);
    const { page } = s;
    await screenshot(page, "scrollbars-logs-960x640");
    const table = await visibleBox(page, ".log-table");
    const content = await visibleBox(page, ".content");
    expect(table.scrollWidth).toBeLessThanOrEqual(table.clientWidth);
    expect(table.right).toBeLessThanOrEqual(content.right);
    const heads = await page.getByRole("columnheader").evaluateAll((all) => all.map((e) => e.getBoundingClientRect().right));
    expect(heads).toHaveLength(6);
    for (const right of heads) expect(right).toBeLessThanOrEqual(table.right);
    const chevrons = await page.locator(".log-row .log-cost svg").evaluateAll((all) => all.slice(0, 3).map((e) => e.getBoundingClientRect().right));
    for (const right of chevrons) expect(right).toBeLessThanOrEqual(table.right);
    await s.finish();
  });

  it("at 820 × 620 the sideways scrollbar lies in the window and brings the cost column into view", async () => {
    const s = await openLogs(820, 620);
    const { page } = s;
    await screenshot(page, "scrollbars-logs-820x620");
    const table = page.locator(".log-table");
    const box = await table.evaluate((e: HTMLElement) => {
      const r = e.getBoundingClientRect();
      return { bottom: r.bottom, bar: e.offsetHeight - e.clientHeight, wider: e.scrollWidth > e.clientWidth };
    });
    const content = await visibleBox(page, ".content");
    await table.evaluate((e) => (e.scrollLeft = e.scrollWidth));
    await screenshot(page, "scrollbars-logs-820x620-scrolled");
    // Narrower than its columns, the table scrolls sideways: its scrollbar, at its bottom, is on screen.
    expect(box.wider).toBe(true);
    expect(box.bar).toBeGreaterThanOrEqual(15);
    expect(box.bottom).toBeLessThanOrEqual(620);
    expect(box.bottom).toBeLessThanOrEqual(content.bottom);
    const shown = await visibleBox(page, ".log-table");
    const cost = (await page.getByRole("columnheader", { name: "费用" }).boundingBox())!;
    expect(cost.x + cost.width).toBeLessThanOrEqual(shown.right);
    const chevron = (await page.locator(".log-row .log-cost svg").first().boundingBox())!;
    expect(chevron.x + chevron.width).toBeLessThanOrEqual(shown.right);
    await s.finish();
  });
});

describe("model market with classic scrollbars", { timeout: 60_000 }, () => {
  it.each(SIZES)("at %i × %i the in-use tag keeps one line inside its pill and the model id shows whole", async (width, height) => {
    const s = await openPreview(stage, "page=models");
    const { page } = s;
    await page.setViewportSize({ width, height });
    const row = page.locator(".mk-main", { has: page.locator(".tag") });
    await expect.poll(() => row.count()).toBe(1);
    expect(await scrollbarWidth(page)).toBeGreaterThanOrEqual(15);
    await screenshot(page, `scrollbars-models-${width}x${height}`);
    const tag = await row.locator(".tag").evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      const pill = e.getBoundingClientRect();
      const text = range.getBoundingClientRect();
      return {
        lines: lines.size, height: pill.height, text: e.textContent,
        inside: text.left >= pill.left && text.right <= pill.right && text.top >= pill.top && text.bottom <= pill.bottom,
      };
    });
    expect(tag).toEqual({ lines: 1, height: 22, text: "正在使用", inside: true });
    const id = await cut(page, ".mk-main:has(.tag) .mono");
    expect(id.map(({ text, cut }) => ({ text, cut }))).toEqual([{ text: "gpt-5-codex", cut: false }]);
    await s.finish();
  });
});
