// The command wrapper inside the window, with a fake IPC object on a fake window.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { parseDemoConfig } from "../../src/preview/scenario";
import { servedByApp } from "../../src/api/ipc";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
const calls: { command: string; args: unknown }[] = [];
let answer: Invoke = () => Promise.resolve(null);

beforeAll(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-12-13T00:00:00Z"));
  (globalThis as { window?: unknown }).window = {
    location: { protocol: "http:", hostname: "127.0.0.1", search: "?demo=signedout" },
    __VORN_IPC__: {
      invoke: (command: string, args?: Record<string, unknown>) => {
        calls.push({ command, args });
        return answer(command, args);
      },
      listen: () => Promise.resolve(() => undefined),
    },
  };
});
afterAll(() => {
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
});
beforeEach(() => {
  calls.length = 0;
});

const unauthorized = { code: "unauthorized", message: "登录已失效，请重新登录。" };
const flush = () => new Promise((r) => setImmediate(r));

describe("command wrapper", () => {
  it("passes camelCase arguments, the false defaults and leaves out absent optional ones", async () => {
    const { api } = await import("../../src/api/client");
    answer = () => Promise.resolve(null);
    await api.launchCodex();
    await api.serviceStatus(true);
    await api.topupPay(100, "alipay");
    await api.apiKeyUpdate(7, { name: "k" } as Parameters<typeof api.apiKeyUpdate>[1]);
    await api.usage(1_700_000_000);
    await api.openShop();
    await api.login2fa("123456");
    expect(calls).toEqual([
      { command: "launch_codex", args: { restart: false } },
      { command: "service_status", args: { force: true } },
      { command: "topup_pay", args: { amount: 100, method: "alipay" } },
      { command: "api_key_update", args: { id: 7, input: { name: "k" } } },
      { command: "usage", args: { todayStart: 1_700_000_000 } },
      { command: "open_shop", args: {} },
      { command: "login_2fa", args: { code: "123456" } },
    ]);
  });

  it("normalises rejections and resyncs the session at most every 5 seconds", async () => {
    const { api } = await import("../../src/api/client");
    answer = (command) => (command === "get_state" ? Promise.resolve({ loggedIn: false }) : Promise.reject(unauthorized));
    const getStates = () => calls.filter((c) => c.command === "get_state").length;

    await expect(api.refreshAccount()).rejects.toEqual({ message: unauthorized.message, code: "unauthorized" });
    await flush();
    expect(getStates()).toBe(1);

    vi.setSystemTime(Date.now() + 4000);
    await expect(api.refreshAccount()).rejects.toMatchObject({ code: "unauthorized" });
    await flush();
    expect(getStates()).toBe(1);

    vi.setSystemTime(Date.now() + 2000);
    answer = () => Promise.reject({ code: "need_login", message: "请先登录。" });
    await expect(api.apiKeys()).rejects.toMatchObject({ code: "need_login" });
    await flush();
    expect(getStates()).toBe(2);
  });

  it.each([
    ["login", (a: typeof import("../../src/api/client").api) => a.login("u", "p"), "need_login"],
    ["login_2fa", (a: typeof import("../../src/api/client").api) => a.login2fa("1"), "unauthorized"],
    ["logout", (a: typeof import("../../src/api/client").api) => a.logout(), "unauthorized"],
    ["get_state", (a: typeof import("../../src/api/client").api) => a.getState(), "unauthorized"],
  ])("%s failing with a session code starts no resync", async (_name, call, code) => {
    const { api } = await import("../../src/api/client");
    vi.setSystemTime(Date.now() + 60_000);
    answer = () => Promise.reject({ code, message: "x" });
    await expect(call(api)).rejects.toMatchObject({ code });
    await flush();
    expect(calls.filter((c) => c.command === "get_state").length).toBe(_name === "get_state" ? 1 : 0);
  });

  it("a plain-text channel failure gets code null", async () => {
    const { api } = await import("../../src/api/client");
    answer = () => Promise.reject("command foo not found");
    await expect(api.diagnose()).rejects.toEqual({ message: "command foo not found", code: null });
  });

  it("ignores the page query inside the window", async () => {
    const { demo } = await import("../../src/preview/scenario");
    expect(demo.state).toBe("ready");
    expect(demo.update).toBe("unsupported");
    expect(demo.noRemote).toBe(true);
  });
});

describe("where the page runs", () => {
  it.each([
    ["http:", "127.0.0.1", false],
    ["https:", "preview.example", false],
    ["file:", "", false],
    ["http:", "vorn.localhost", true],
    ["https:", "APP.LOCALHOST", true],
    ["http:", "localhost", false],
    ["vorn:", "localhost", true],
    ["https:", "vorn.invalid", true],
    ["https:", "VORN.Invalid", true],
    ["https:", "other.invalid", false],
    ["https:", "vorn.invalid.example", false],
  ])("%s//%s served by the application: %s", (protocol, hostname, expected) => {
    expect(servedByApp({ protocol, hostname })).toBe(expected);
  });

  it.each([
    ["", { state: "ready", page: null, update: "none", platform: "macos", mirror: "on", scheme: null, still: false }],
    ["?demo=need2fa&page=install&update=available", { state: "need2fa", page: "install", update: "available" }],
    ["?demo=bogus&page=nowhere&scheme=blue", { state: "ready", page: null, scheme: null }],
    ["?platform=windows&still=1&scheme=dark&mirror=nocode", { platform: "windows", still: true, scheme: "dark", mirror: "nocode" }],
    ["?still=true&platform=Windows&news=none", { still: false, platform: "macos", noNews: true }],
    ["?open=account-menu&tool=claude", { open: "account-menu", tool: "claude" }],
  ])("query %j", (search, expected) => {
    expect(parseDemoConfig(search)).toMatchObject(expected);
  });
});
