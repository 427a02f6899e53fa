import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBusyGuard } from "../../src/components/busy";
import { FALLBACK_ERROR, normalizeError } from "../../src/api/errors";
import { createResync } from "../../src/api/resync";
import { subscribeWith } from "../../src/api/subscription";
import { ToastController, type ToastItem } from "../../src/app/toast";

describe("error normaliser", () => {
  it.each([
    ["plain text", "command not found", { message: "command not found", code: null }],
    ["text kept unchanged", "  x  ", { message: "  x  ", code: null }],
    ["blank text", "   ", { message: FALLBACK_ERROR, code: null }],
    ["command error", { code: "need_login", message: "请先登录。" }, { message: "请先登录。", code: "need_login" }],
    ["non-text code", { code: 5, message: "x" }, { message: "x", code: null }],
    ["blank message", { code: "server", message: "  " }, { message: FALLBACK_ERROR, code: null }],
    ["missing message", { code: "server" }, { message: FALLBACK_ERROR, code: null }],
    ["null", null, { message: FALLBACK_ERROR, code: null }],
    ["undefined", undefined, { message: FALLBACK_ERROR, code: null }],
    ["an Error", new Error("boom"), { message: "boom", code: null }],
  ])("%s", (_name, input, expected) => {
    expect(normalizeError(input)).toEqual(expected);
  });
});

describe("session resync", () => {
  it("reads the state at most once per 5 seconds and ignores failed reads", async () => {
    let now = 1_000_000;
    const delivered: string[] = [];
    let answer: () => Promise<string> = () => Promise.resolve("signed-out");
    const read = vi.fn(() => answer());
    const resync = createResync(() => now, read, (s) => delivered.push(s));

    const at = async (ms: number) => {
      now = 1_000_000 + ms;
      resync();
      await Promise.resolve();
      await Promise.resolve();
    };
    await at(0);
    await at(4000);
    expect(read).toHaveBeenCalledTimes(1);
    answer = () => Promise.reject(new Error("offline"));
    await at(6000);
    expect(read).toHaveBeenCalledTimes(2);
    await at(10_999);
    expect(read).toHaveBeenCalledTimes(2);
    await at(11_000);
    expect(read).toHaveBeenCalledTimes(3);
    expect(delivered).toEqual(["signed-out"]);
  });
});

describe("toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["ok", 2200],
    ["error", 4000],
  ] as const)("a %s toast leaves after %i ms and is gone 200 ms later", (kind, showMs) => {
    const seen: (ToastItem | null)[] = [];
    const toasts = new ToastController((item) => seen.push(item));
    toasts.show("已复制", kind);
    vi.advanceTimersByTime(showMs - 1);
    expect(toasts.current()).toMatchObject({ text: "已复制", kind, leaving: false });
    vi.advanceTimersByTime(1);
    expect(toasts.current()?.leaving).toBe(true);
    vi.advanceTimersByTime(199);
    expect(toasts.current()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toasts.current()).toBeNull();
  });

  it("a second toast replaces the first and keeps its own full time", () => {
    const toasts = new ToastController(() => undefined);
    toasts.show("一");
    vi.advanceTimersByTime(2000);
    toasts.show("二");
    expect(toasts.current()).toMatchObject({ id: 2, text: "二", kind: "ok", leaving: false });
    vi.advanceTimersByTime(2100);
    expect(toasts.current()).toMatchObject({ text: "二", leaving: false });
    vi.advanceTimersByTime(100);
    expect(toasts.current()?.leaving).toBe(true);
  });

  it("leaving a toast replaced during its leave animation does not remove the new one", () => {
    const toasts = new ToastController(() => undefined);
    toasts.show("一");
    vi.advanceTimersByTime(2250);
    toasts.show("二", "error");
    vi.advanceTimersByTime(3000);
    expect(toasts.current()).toMatchObject({ text: "二", leaving: false });
  });

  it("dispose stops the timers", () => {
    const toasts = new ToastController(() => undefined);
    toasts.show("一");
    toasts.dispose();
    vi.advanceTimersByTime(10_000);
    expect(toasts.current()).toMatchObject({ text: "一", leaving: false });
  });
});

describe("busy guard", () => {
  it("ignores a second run while one runs, shows failures and accepts the next run", async () => {
    const busy: (string | null)[] = [];
    const errors: string[] = [];
    const run = createBusyGuard((k) => busy.push(k), (m) => errors.push(m));
    let release!: () => void;
    const first = run("save", () => new Promise<void>((r) => (release = r)));
    const second = vi.fn();
    await run("other", second);
    expect(second).not.toHaveBeenCalled();
    release();
    await first;
    await run("save", () => Promise.reject("网络不通"));
    await run("save", () => {
      throw { code: "server", message: "网站暂时出了点问题，请稍后重试。" };
    });
    const third = vi.fn();
    await run("again", third);
    expect(third).toHaveBeenCalledOnce();
    expect(errors).toEqual(["网络不通", "网站暂时出了点问题，请稍后重试。"]);
    expect(busy).toEqual(["save", null, "save", null, "save", null, "again", null]);
  });
});

describe("event subscription", () => {
  function deferred() {
    let resolve!: (fn: () => void) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<() => void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("an unsubscribe before the registration completed removes it once it completes", async () => {
    const d = deferred();
    const remove = vi.fn();
    const unsubscribe = subscribeWith(() => d.promise);
    unsubscribe();
    expect(remove).not.toHaveBeenCalled();
    d.resolve(remove);
    await settle();
    expect(remove).toHaveBeenCalledOnce();
    unsubscribe();
    expect(remove).toHaveBeenCalledOnce();
  });

  it("an unsubscribe after the registration removes it at once, only once", async () => {
    const remove = vi.fn();
    const unsubscribe = subscribeWith(() => Promise.resolve(remove));
    await settle();
    expect(remove).not.toHaveBeenCalled();
    unsubscribe();
    unsubscribe();
    expect(remove).toHaveBeenCalledOnce();
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("no channel"))],
    ["throws", () => {
      throw new Error("no channel");
    }],
  ])("a registration that %s is ignored", async (_name, register) => {
    const unsubscribe = subscribeWith(register as () => Promise<() => void>);
    await settle();
    expect(() => unsubscribe()).not.toThrow();
  });
});
