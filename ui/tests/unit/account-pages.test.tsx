// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiKeyRow, LogPage, TopupInfo, TopupRecord } from "../../src/api/accountTypes";
import { AppContext } from "../../src/app/context";
import type { StateSnapshot } from "../../src/api/types";

const api = vi.hoisted(() => ({}) as Record<string, ReturnType<typeof vi.fn>>);
vi.mock("../../src/api/client", () => ({ api }));
// Counts how often a log row is drawn: each drawing formats its time once.
const drawnRows = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../src/components/format", async (original) => {
  const real = await original<typeof import("../../src/components/format")>();
  return {
    ...real,
    recordTime: (...args: Parameters<typeof real.recordTime>) => {
      drawnRows.count += 1;
      return real.recordTime(...args);
    },
  };
});

const { WalletPage } = await import("../../src/screens/wallet/WalletPage");
const { KeysPage, clearKeyListCache } = await import("../../src/screens/keys/KeysPage");
const { LogsPage } = await import("../../src/screens/logs/LogsPage");

const toast = vi.fn();

function snapshot(accountId: number, balance = 14.99): StateSnapshot {
  return {
    loggedIn: true,
    account: { id: accountId, balance, balanceText: `$${balance.toFixed(2)}` },
  } as unknown as StateSnapshot;
}

function Stage({ state, children }: { state: StateSnapshot; children: ReactNode }) {
  return <AppContext.Provider value={{ state, setState: () => undefined, toast }}>{children}</AppContext.Provider>;
}

/** Lets resolved answers and the effects they start run. */
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const advance = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  toast.mockReset();
  for (const key of Object.keys(api)) delete api[key];
});

describe("wallet payment wait", () => {
  const offer: TopupInfo = {
    online: true, redemption: false, minAmount: 1, maxAmount: 1000, amountOptions: [10], discounts: [],
    methods: [{ id: "alipay", name: "支付宝", minAmount: 0 }], currency: { symbol: "$", rate: 1, tokens: false },
  };
  let records: TopupRecord[];

  beforeEach(() => {
    vi.useFakeTimers();
    records = [];
    Object.assign(api, {
      topupInfo: vi.fn(() => Promise.resolve(offer)),
      usage: vi.fn(() => Promise.resolve({ today: "$0", week: "$0" })),
      topupRecords: vi.fn(() => Promise.resolve(records)),
      topupQuote: vi.fn((amount: number) => Promise.resolve(`${amount}.00`)),
      topupPay: vi.fn(() => Promise.resolve({ money: "10.00", opened: true })),
      refreshAccount: vi.fn(() => Promise.resolve(snapshot(1, 24.99))),
    });
  });

  async function startWait() {
    render(<Stage state={snapshot(1)}><WalletPage /></Stage>);
    await settle();
    await advance(350);
    expect(api.topupQuote).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "去支付" }));
    await settle();
    expect(screen.getByText("正在等待付款")).toBeTruthy();
    api.topupRecords.mockClear();
  }
  const checks = () => api.topupRecords.mock.calls.length;

  it("checks 3 s, 3 s, then 8 s apart, and every minute after the 45th", async () => {
    await startWait();
    await advance(2_999);
    expect(checks()).toBe(0);
    await advance(1);
    expect(checks()).toBe(1);
    await advance(3_000);
    expect(checks()).toBe(2);
    await advance(7_999);
    expect(checks()).toBe(2);
    await advance(1);
    expect(checks()).toBe(3);
    await advance(8_000 * 42);
    expect(checks()).toBe(45);
    await advance(59_999);
    expect(checks()).toBe(45);
    await advance(1);
    expect(checks()).toBe(46);
    expect(api.refreshAccount).not.toHaveBeenCalled();
  });

  it("focusing the window brings the pending check forward to 400 ms", async () => {
    await startWait();
    await advance(1_000);
    act(() => void window.dispatchEvent(new Event("focus")));
    await advance(399);
    expect(checks()).toBe(0);
    await advance(1);
    expect(checks()).toBe(1);
    // The count went on: the next one comes 3 s later.
    await advance(3_000);
    expect(checks()).toBe(2);
  });

  it("a payment found ends the wait with the new balance and stops the checks", async () => {
    await startWait();
    await advance(3_000);
    records = [{ amount: 10, money: "10.00", method: "支付宝", createdAt: Math.floor(Date.now() / 1000), status: "success", statusLabel: "已到账" }];
    await advance(3_000);
    expect(toast).toHaveBeenCalledWith("充值已到账，余额 $24.99", "ok");
    expect(screen.queryByText("正在等待付款")).toBeNull();
    const after = checks();
    await advance(120_000);
    expect(checks()).toBe(after);
  });

  it("leaving the page stops the checks", async () => {
    await startWait();
    cleanup();
    await advance(60_000);
    expect(checks()).toBe(0);
  });
});

describe("wallet quote", () => {
  beforeEach(() => vi.useFakeTimers());

  it("asks once for the last amount typed, and drops an answer for an older amount", async () => {
    const answers: ((money: string) => void)[] = [];
    Object.assign(api, {
      topupInfo: vi.fn(() => Promise.resolve({
        online: true, redemption: false, minAmount: 1, maxAmount: 1000, amountOptions: [], discounts: [],
        methods: [{ id: "alipay", name: "支付宝", minAmount: 0 }], currency: { symbol: "$", rate: 1, tokens: false },
      })),
      usage: vi.fn(() => Promise.resolve({ today: "$0", week: "$0" })),
      topupRecords: vi.fn(() => Promise.resolve([])),
      topupQuote: vi.fn(() => new Promise<string>((resolve) => answers.push(resolve))),
    });
    render(<Stage state={snapshot(1)}><WalletPage /></Stage>);
    await settle();
    expect(screen.getByText("请输入充值数量")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "其他数量" });
    for (const text of ["1", "10", "100"]) {
      fireEvent.change(field, { target: { value: text } });
      await advance(100);
    }
    // 100 ms have passed since the last keystroke.
    await advance(249);
    expect(api.topupQuote).toHaveBeenCalledTimes(0);
    await advance(1);
    expect(api.topupQuote.mock.calls).toEqual([[100]]);
    fireEvent.change(field, { target: { value: "200" } });
    await act(async () => answers[0]("100.00"));
    expect(screen.queryByText("100.00")).toBeNull();
    await advance(350);
    await act(async () => answers[1]("200.00"));
    expect(screen.getByText("200.00")).toBeTruthy();
  });
});

describe("key list", () => {
  const row = { id: 1, name: "k", group: "", hint: "sk-a…b", status: "enabled", unlimited: true, remaining: "", used: "$0", createdAt: 0,
    lastUsedAt: 0, expiresAt: null, own: false, inUse: false, restricted: false, amount: 0, modelLimits: [], allowIps: "", crossGroupRetry: false } as ApiKeyRow;

  it("shows the cached rows at once for the same account, the skeleton for another", async () => {
    clearKeyListCache();
    let answer!: (rows: ApiKeyRow[]) => void;
    api.apiKeys = vi.fn(() => new Promise<ApiKeyRow[]>((resolve) => (answer = resolve)));
    const first = render(<Stage state={snapshot(1)}><KeysPage /></Stage>);
    expect(screen.getByRole("status", { name: "正在读取密钥" })).toBeTruthy();
    await act(async () => answer([row]));
    expect(document.querySelectorAll(".key-row")).toHaveLength(1);
    first.unmount();

    render(<Stage state={snapshot(1)}><KeysPage /></Stage>);
    expect(document.querySelectorAll(".key-row")).toHaveLength(1);
    expect(document.querySelector(".page-actions .btn[aria-busy='true']")?.textContent).toContain("正在刷新…");
    // A failed reload keeps the rows and says why in a toast.
    api.apiKeys.mockImplementation(() => Promise.reject({ code: "network", message: "连不上服务器，请检查网络或代理设置。" }));
    await act(async () => answer([row]));
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await settle();
    expect(document.querySelectorAll(".key-row")).toHaveLength(1);
    expect(toast).toHaveBeenCalledWith("连不上服务器，请检查网络或代理设置。", "error");
    cleanup();

    api.apiKeys.mockImplementation(() => new Promise(() => undefined));
    render(<Stage state={snapshot(2)}><KeysPage /></Stage>);
    expect(document.querySelectorAll(".key-row")).toHaveLength(0);
    expect(screen.getByRole("status", { name: "正在读取密钥" })).toBeTruthy();
  });
});

describe("usage logs loads", () => {
  const page = (n: number, rows: number, hasMore: boolean): LogPage => ({
    rows: Array.from({ length: rows }, (_, i) => ({
      at: 1_800_000_000 - i, model: `m${n}`, keyName: "", group: "", inputTokens: 1, outputTokens: 1, cacheTokens: 0, cost: "$0.01",
      seconds: 0, firstMs: null, stream: false, writeTokens: 0, speed: null, summary: "", sections: [],
    })),
    total: 65, page: n, hasMore, cost: n === 1 ? "$0.65" : "",
  });

  beforeEach(() => {
    api.market = vi.fn(() => Promise.reject(new Error("offline")));
    api.apiKeys = vi.fn(() => Promise.reject(new Error("offline")));
  });

  it("drops the answer of a superseded first page", async () => {
    const answers: ((p: LogPage) => void)[] = [];
    api.usageLogs = vi.fn(() => new Promise<LogPage>((resolve) => answers.push(resolve)));
    render(<Stage state={snapshot(1)}><LogsPage /></Stage>);
    fireEvent.click(screen.getByRole("radio", { name: "近 7 天" }));
    expect(api.usageLogs).toHaveBeenCalledTimes(2);
    await act(async () => answers[1]({ ...page(1, 1, false), total: 1 }));
    await act(async () => answers[0](page(1, 50, true)));
    expect(screen.getByText("共 1 次请求")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "加载更多" })).toBeNull();
  });

  it("keeps the rows when the next page fails and shows a toast", async () => {
    api.usageLogs = vi.fn((q: { page: number }) =>
      q.page === 1 ? Promise.resolve(page(1, 50, true)) : Promise.reject({ code: "network", message: "连不上" }));
    render(<Stage state={snapshot(1)}><LogsPage /></Stage>);
    await settle();
    expect(screen.getByText("共 65 次请求")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "加载更多" }));
    await settle();
    expect(toast).toHaveBeenCalledWith("连不上", "error");
    expect(document.querySelectorAll(".log-row")).toHaveLength(50);
    expect(screen.getByRole("button", { name: "加载更多" })).toBeTruthy();
    expect(api.usageLogs.mock.calls[1][0]).toMatchObject({ page: 2, end: api.usageLogs.mock.calls[0][0].end });
  });
});

describe("key form without groups", () => {
  const row = {
    id: 7, name: "旧密钥", group: "停用的分组", hint: "sk-a…b", status: "enabled", unlimited: true, remaining: "", used: "$0",
    createdAt: 0, lastUsedAt: 0, expiresAt: 1_000, own: false, inUse: false, restricted: false, amount: 0, modelLimits: [],
    allowIps: "", crossGroupRetry: false,
  } as ApiKeyRow;

  beforeEach(() => {
    clearKeyListCache();
    Object.assign(api, {
      apiKeys: vi.fn(() => Promise.resolve([row])),
      listGroups: vi.fn(() => Promise.reject({ code: "network", message: "连不上服务器，请检查网络或代理设置。" })),
      currency: vi.fn(() => Promise.reject(new Error("silent"))),
      apiKeyUpdate: vi.fn(() => Promise.resolve(null)),
    });
  });

  it("cannot create a key but still saves an edited one with its group and past expiry", async () => {
    render(<Stage state={snapshot(1)}><KeysPage /></Stage>);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "新建密钥" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("连不上服务器，请检查网络或代理设置。");
    expect(screen.getByRole("status", { name: "正在读取分组" })).toBeTruthy();
    fireEvent.change(document.getElementById("key-name")!, { target: { value: "新的" } });
    expect((screen.getByRole("button", { name: "创建" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "编辑" }));
    await settle();
    const save = screen.getByRole("button", { name: "保存" }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await settle();
    expect(api.apiKeyUpdate).toHaveBeenCalledWith(7, {
      name: "旧密钥", group: "停用的分组", expiresAt: 1_000, unlimited: true, amount: 0, modelLimits: [], allowIps: "",
      crossGroupRetry: false, count: null,
    });
    expect(toast).toHaveBeenCalledWith("已保存", "ok");
  });
});

describe("key form editing an auto-group key", () => {
  const row = (crossGroupRetry: boolean) => ({
    id: 9, name: "自动", group: "auto", hint: "sk-a…b", status: "enabled", unlimited: true, remaining: "", used: "$0",
    createdAt: 0, lastUsedAt: 0, expiresAt: null, own: false, inUse: false, restricted: false, amount: 0, modelLimits: [],
    allowIps: "", crossGroupRetry,
  }) as ApiKeyRow;

  it.each([true, false])("shows and saves the row's cross-group retry (%s) unchanged", async (cross) => {
    clearKeyListCache();
    Object.assign(api, {
      apiKeys: vi.fn(() => Promise.resolve([row(cross)])),
      listGroups: vi.fn(() => Promise.resolve([{ name: "default", desc: "" }, { name: "auto", desc: "" }])),
      currency: vi.fn(() => Promise.resolve({ symbol: "$", rate: 1, tokens: false })),
      apiKeyUpdate: vi.fn(() => Promise.resolve(null)),
    });
    render(<Stage state={snapshot(1)}><KeysPage /></Stage>);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "编辑" }));
    await settle();
    expect(screen.getByRole("switch", { name: "跨分组重试" }).getAttribute("aria-checked")).toBe(String(cross));
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await settle();
    expect(api.apiKeyUpdate).toHaveBeenCalledWith(9, expect.objectContaining({ group: "auto", crossGroupRetry: cross }));
  });
});

describe("key form on a site counting tokens", () => {
  it("labels the quota in tokens, shows no symbol and takes whole numbers only", async () => {
    clearKeyListCache();
    Object.assign(api, {
      apiKeys: vi.fn(() => Promise.resolve([])),
      listGroups: vi.fn(() => Promise.resolve([{ name: "default", desc: "" }])),
      currency: vi.fn(() => Promise.resolve({ symbol: "", rate: 1, tokens: true })),
      apiKeyModels: vi.fn(() => Promise.resolve([])),
    });
    render(<Stage state={snapshot(1)}><KeysPage /></Stage>);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "新建密钥" }));
    await settle();
    fireEvent.click(document.getElementById("key-unlimited")!);
    expect(document.querySelector("label[for=key-amount]")?.textContent).toBe("额度（tokens）");
    expect(document.querySelector(".input-prefix")).toBeNull();
    const amount = document.getElementById("key-amount") as HTMLInputElement;
    expect(amount.placeholder).toBe("0");
    expect(amount.inputMode).toBe("numeric");
    fireEvent.change(amount, { target: { value: "3.5" } });
    expect(document.querySelector(".field-hint[data-bad]")?.textContent).toBe("请输入整数");
    fireEvent.change(amount, { target: { value: "500000" } });
    expect(document.querySelector(".field-hint[data-bad]")).toBeNull();
    // The picker of a group without models says so.
    fireEvent.click(screen.getByRole("button", { name: "高级设置" }));
    await settle();
    expect(screen.getByText("该分组暂无可用模型")).toBeTruthy();
  });
});

describe("a long usage log", () => {
  it("draws only the new rows when another page arrives", async () => {
    // Few pages: the test DOM slows down with size, a browser does not; the count is what matters.
    const pages = 8;
    api.market = vi.fn(() => Promise.reject(new Error("offline")));
    api.apiKeys = vi.fn(() => Promise.reject(new Error("offline")));
    api.usageLogs = vi.fn((q: { page: number }) => Promise.resolve({
      rows: Array.from({ length: 50 }, (_, i) => ({
        at: 1_800_000_000 - q.page * 50 - i, model: "m", keyName: "", group: "", inputTokens: 1, outputTokens: 1, cacheTokens: 0,
        cost: "$0.01", seconds: 0, firstMs: null, stream: false, writeTokens: 0, speed: null, summary: "", sections: [],
      })),
      total: pages * 50, page: q.page, hasMore: q.page < pages, cost: "",
    }));
    render(<Stage state={snapshot(1)}><LogsPage /></Stage>);
    await settle();
    for (let p = 2; p < pages; p++) {
      fireEvent.click(document.querySelector(".log-more button")!);
      await settle();
    }
    expect(document.querySelectorAll(".log-row")).toHaveLength((pages - 1) * 50);
    drawnRows.count = 0;
    fireEvent.click(document.querySelector(".log-more button")!);
    await settle();
    expect(document.querySelectorAll(".log-row")).toHaveLength(pages * 50);
    expect(drawnRows.count).toBe(50);
    expect(document.querySelector(".log-more")).toBeNull();
  }, 30_000); // 400 rows in the test DOM take seconds on a busy machine; the count, not the time, is checked
});
