// Runs with TZ=Asia/Shanghai (UTC+8, no daylight saving): see run-tests and vitest.config.ts.
import { describe, expect, it } from "vitest";
import {
  clockTime, countWan, discountText, effortLabel, elapsedSeconds, fileSize, fullTime, hostAndPath, hostOf,
  lineState, lineTooltip, localMidnight, monthDay, moneyText, msAsSeconds, priceText, recordTime, shortDuration,
  statusTone, updatePercent, updateStatusLine,
} from "../../src/components/format";

// 2026-12-13 10:30:05 in Shanghai.
const NOW = new Date(Date.UTC(2026, 11, 13, 2, 30, 5));
const sec = (iso: string) => Math.floor(Date.parse(iso) / 1000);

describe("time formatters in local time", () => {
  it("is running in the fixed test zone", () => {
    expect(new Date(0).getTimezoneOffset()).toBe(-480);
  });

  it.each([
    ["month-day from ms", () => monthDay(Date.UTC(2026, 0, 4, 17, 0)), "01-05"],
    ["month-day from a date text", () => monthDay("2026-03-09T08:00:00+08:00"), "03-09"],
    ["month-day of an invalid time", () => monthDay("not a date"), ""],
    ["clock time pads", () => clockTime(Date.UTC(2026, 0, 1, 1, 5)), "09:05"],
    ["record time of 0", () => recordTime(0, NOW), "—"],
    ["record time absent", () => recordTime(undefined, NOW), "—"],
    ["record time NaN", () => recordTime(Number.NaN, NOW), "—"],
    ["record time earlier today", () => recordTime(sec("2026-12-13T00:10:00+08:00"), NOW), "今天 00:10"],
    ["record time yesterday evening", () => recordTime(sec("2026-12-12T23:59:00+08:00"), NOW), "12-12 23:59"],
    ["record time other year", () => recordTime(sec("2025-12-13T10:00:00+08:00"), NOW), "2025-12-13 10:00"],
    ["full time", () => fullTime(sec("2026-02-03T04:05:06+08:00")), "2026-02-03 04:05:06"],
    ["full time of 0", () => fullTime(0), "—"],
    ["local midnight", () => String(localMidnight(NOW)), String(sec("2026-12-13T00:00:00+08:00"))],
  ])("%s", (_name, run, expected) => {
    expect(run()).toBe(expected);
  });
});

describe("number formatters", () => {
  it.each([
    [priceText(0, "$"), "$0.00"],
    [priceText(0.00005, "$"), "<$0.0001"],
    [priceText(0.0001, "$"), "$0.0001"],
    [priceText(1.2, "$"), "$1.20"],
    [priceText(1.5, "¥"), "¥1.50"],
    [priceText(1.234, "$"), "$1.234"],
    [priceText(2, "$"), "$2.00"],
    [priceText(Number.NaN, "$"), "—"],
    [priceText(Number.POSITIVE_INFINITY, "$"), "—"],
    [moneyText(12.5, "$"), "$12.5"],
    [moneyText(12, "¥"), "¥12"],
    [moneyText(0.456, "$"), "$0.46"],
    [discountText(0.85), "8.5 折"],
    [discountText(0.9), "9 折"],
    [discountText(0.955), "9.55 折"],
    [fileSize(100), "1 KB"],
    [fileSize(0), "1 KB"],
    [fileSize(1536), "2 KB"],
    [fileSize(5_242_880), "5 MB"],
    [fileSize(1_610_612_736), "1.5 GB"],
    [shortDuration(999.4), "999 ms"],
    [shortDuration(1250), "1.3 秒"],
    [countWan(9999), "9999"],
    [countWan(12_345), "1.2 万"],
    [countWan(20_000), "2 万"],
    [elapsedSeconds(-3), "0 秒"],
    [elapsedSeconds(59.4), "59 秒"],
    [elapsedSeconds(120), "2 分"],
    [elapsedSeconds(125), "2 分 5 秒"],
    [msAsSeconds(1500), "1.5 秒"],
    [msAsSeconds(2000), "2 秒"],
  ])("%s → %s", (actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe("address formatters", () => {
  it.each([
    ["", "", ""],
    ["https://www.vorn.example/", "www.vorn.example", "www.vorn.example"],
    ["http://127.0.0.1:17861/v1/", "127.0.0.1:17861", "127.0.0.1:17861/v1"],
    ["https://a.example/docs/", "a.example", "a.example/docs"],
    ["vorn.example/path/", "vorn.example", "vorn.example/path"],
    ["https://", "", ""],
  ])("%j", (address, host, hostPath) => {
    expect(hostOf(address)).toBe(host);
    expect(hostAndPath(address)).toBe(hostPath);
  });
});

describe("words and states", () => {
  it.each([
    [{ ok: true, latencyMs: 1999, message: null }, "ok", "1999 ms · 点击重新检测"],
    [{ ok: true, latencyMs: 2000, message: null }, "slow", "2000 ms · 点击重新检测"],
    [{ ok: true, latencyMs: null, message: null }, "ok", "点击重新检测"],
    [{ ok: false, latencyMs: 40, message: "连不上 x" }, "down", "连不上 x"],
    [{ ok: false, latencyMs: null, message: null }, "down", "点击重新检测"],
  ])("line %j", (line, state, tooltip) => {
    expect(lineState(line)).toBe(state);
    expect(lineTooltip(line)).toBe(tooltip);
  });

  it("maps efforts and status words", () => {
    expect(["low", "medium", "high", "xhigh", "max", null].map(effortLabel)).toEqual(["低", "中", "高", "极高", "", ""]);
    expect(["operational", "degraded", "timeout", "outage", "unknown"].map(statusTone)).toEqual([
      "ok", "amber", "red", "red", "idle",
    ]);
  });

  it.each([
    [{ phase: "downloading", received: 5_242_880, total: 10_485_760 }, 50, "正在下载 50% · 5 MB / 10 MB"],
    [{ phase: "downloading", received: 999, total: 1000 }, 99, "正在下载 99% · 1 KB / 1 KB"],
    [{ phase: "downloading", received: 2000, total: 1000 }, 100, "正在下载 100% · 2 KB / 1 KB"],
    [{ phase: "downloading", received: 4096, total: null }, 0, "正在下载…"],
    [{ phase: "installing", received: 0, total: null }, 100, "正在安装，完成后将自动重启"],
    [null, 0, "正在下载…"],
  ])("update progress %j", (progress, percent, line) => {
    expect(updatePercent(progress)).toBe(percent);
    expect(updateStatusLine(progress)).toBe(line);
  });
});
