import { describe, expect, it } from "vitest";
import type { TopupInfo, TopupRecord } from "../../src/api/accountTypes";
import {
  amountText, amountValid, countValid, expiryFor, ipEntries, lastUsedText, localDateTimeText, oneMonthLater,
  readLocalDateTime, utf8Length,
} from "../../src/screens/keys/keyRules";
import { countText, logQuery, mergeChoices, rangeStart, showKeyColumn } from "../../src/screens/logs/logRules";
import { offeredModels } from "../../src/screens/keys/ModelLimitPicker";
import {
  amountProblem, balanceShowsPayment, digitsOnly, nextCheckDelay, paymentArrived, recordKey, type PayWait,
} from "../../src/screens/wallet/walletRules";

// Runs with TZ=Asia/Shanghai (ui/run-tests), so local times below are UTC+8.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);

describe("key rules", () => {
  const now = 1_800_000_000;
  it.each([
    [0, "未使用"],
    [-5, "未使用"],
    [now - 89, "刚刚使用"],
    [now - 90, "1 分钟前使用"],
    [now - 3_599, "59 分钟前使用"],
    [now - 3_600, "1 小时前使用"],
    [now - 86_399, "23 小时前使用"],
    [now - 86_400, "1 天前使用"],
    [now - 2_591_999, "29 天前使用"],
  ])("last used %i reads %s", (at, text) => {
    expect(lastUsedText(at, now)).toBe(text);
  });

  it("a month or more ago shows the record time", () => {
    expect(lastUsedText(now - 2_592_000, now)).toMatch(/^(\d{4}-)?\d\d-\d\d \d\d:\d\d 使用$/);
  });

  it.each([
    ["", 0],
    ["203.0.113.7\n198.51.100.0/24", 2],
    [" 1.1.1.1 ,2.2.2.2；3.3.3.3", 2],
    ["1.1.1.1，2.2.2.2;3.3.3.3\t\t4.4.4.4\n\n", 4],
  ])("allow-list %j has %i entries", (text, n) => {
    expect(ipEntries(text)).toHaveLength(n);
  });

  it("names are measured in UTF-8 bytes", () => {
    expect(utf8Length("密".repeat(16))).toBe(48);
    expect(utf8Length("密".repeat(17))).toBe(51);
    expect(utf8Length("a".repeat(50))).toBe(50);
  });

  it.each([
    ["3.5", false, true],
    ["3.55", false, true],
    ["3.555", false, false],
    ["3.", false, false],
    [".5", false, false],
    ["123456789", false, true],
    ["1234567890", false, false],
    ["abc", false, false],
    ["", false, false],
    ["-1", false, false],
    ["3.5", true, false],
    ["123456789012", true, true],
    ["1234567890123", true, false],
  ])("amount %j (tokens %s) valid: %s", (text, tokens, ok) => {
    expect(amountValid(text, tokens)).toBe(ok);
  });

  it.each([["1", true], ["20", true], ["0", false], ["21", false], ["1a", false], ["", false], ["05", true], ["100", false]])(
    "count %j valid: %s",
    (text, ok) => expect(countValid(text)).toBe(ok),
  );

  it("amounts are written with two decimals at most and no trailing zeros", () => {
    expect([amountText(37.5), amountText(12), amountText(12.345), amountText(null)]).toEqual(["37.5", "12", "12.35", ""]);
  });

  it("local date-time texts round-trip and refuse what is not a date", () => {
    const at = local(2026, 3, 5, 9, 7);
    expect(localDateTimeText(at)).toBe("2026-03-05T09:07");
    expect(readLocalDateTime("2026-03-05T09:07")).toBe(at);
    expect(readLocalDateTime("2026-02-31T10:00")).toBeNull();
    expect(readLocalDateTime("")).toBeNull();
    expect(readLocalDateTime("tomorrow")).toBeNull();
  });

  it("one month later keeps the clock and rolls a missing day over", () => {
    expect(oneMonthLater(local(2026, 1, 15, 10, 30))).toBe(local(2026, 2, 15, 10, 30));
    expect(oneMonthLater(local(2026, 1, 31, 8))).toBe(local(2026, 3, 3, 8));
    expect(oneMonthLater(local(2026, 12, 20))).toBe(local(2027, 1, 20));
  });

  it("expiry by mode", () => {
    const at = local(2026, 1, 31, 8);
    expect(expiryFor("never", at, "")).toBeNull();
    expect(expiryFor("hour", at, "")).toBe(at + 3_600);
    expect(expiryFor("day", at, "")).toBe(at + 86_400);
    expect(expiryFor("month", at, "")).toBe(local(2026, 3, 3, 8));
    expect(expiryFor("custom", at, "2026-05-01T12:00")).toBe(local(2026, 5, 1, 12));
  });
});

describe("usage log rules", () => {
  const midnight = local(2026, 12, 13);
  it.each([
    ["today", midnight],
    ["week", midnight - 6 * 86_400],
    ["month", midnight - 29 * 86_400],
  ] as const)("range %s starts at %i", (range, start) => {
    expect(rangeStart(range, midnight)).toBe(start);
  });

  it("a query leaves out the all-filters", () => {
    expect(logQuery(2, "week", midnight, 1_900_000_000, "__all__", "脚本")).toEqual({
      page: 2, start: midnight - 6 * 86_400, end: 1_900_000_000, model: "", keyName: "脚本",
    });
  });

  it.each([[0, "0"], [-3, "0"], [999, "999"], [12840, "12,840"], [1234567.6, "1,234,568"], [Number.NaN, "0"]])(
    "count %d reads %s",
    (n, text) => expect(countText(n)).toBe(text),
  );

  it("choices only grow, in the order met, and stay the same list when nothing is new", () => {
    const list = ["a", "b"];
    expect(mergeChoices(list, ["b", "", "a"])).toBe(list);
    expect(mergeChoices(list, ["c", "a", "c", "d"])).toEqual(["a", "b", "c", "d"]);
  });

  it("the key name replaces the group only across all keys with several keys", () => {
    expect([showKeyColumn("__all__", 2), showKeyColumn("__all__", 1), showKeyColumn("脚本", 3)]).toEqual([true, false, false]);
  });
});

describe("wallet rules", () => {
  const offer: TopupInfo = {
    online: true, redemption: true, minAmount: 10, maxAmount: 4000, amountOptions: [10, 50],
    methods: [{ id: "alipay", name: "支付宝", minAmount: 0 }, { id: "wxpay", name: "微信", minAmount: 20 }],
    discounts: [[50, 0.95]], currency: { symbol: "$", rate: 1, tokens: false },
  };
  it.each([
    [0, null, "请输入大于 0 的整数"],
    [2.5, null, "请输入大于 0 的整数"],
    [5, null, "最低充值数量为 10"],
    [15, offer.methods[1], "微信最低充值数量为 20"],
    [5, offer.methods[1], "最低充值数量为 10"],
    [4001, offer.methods[0], "单笔上限为 4000，超出请分次充值"],
    [15, offer.methods[0], null],
    [4000, null, null],
  ])("amount %d with %o", (amount, method, problem) => {
    expect(amountProblem(amount, offer, method)).toBe(problem);
  });

  it("the other amount keeps six digits", () => {
    expect([digitsOnly("12a3"), digitsOnly("1234567"), digitsOnly("１２3")]).toEqual(["123", "123456", "3"]);
  });

  it("checks come 3 s, 3 s, then 8 s apart up to the 45th, then every minute", () => {
    const delays = Array.from({ length: 47 }, (_, i) => nextCheckDelay(i + 1));
    expect(delays.slice(0, 1)).toEqual([3_000]);
    expect(delays.slice(1, 44).every((d) => d === 8_000)).toBe(true);
    expect(delays.slice(44)).toEqual([60_000, 60_000, 60_000]);
    expect(nextCheckDelay(0)).toBe(3_000);
  });

  const record = (over: Partial<TopupRecord>): TopupRecord => ({
    amount: 10, money: "10.00", method: "支付宝", createdAt: 1_000, status: "success", statusLabel: "已到账", ...over,
  });
  const old = record({ createdAt: 500 });
  const wait = (over: Partial<PayWait>): PayWait => ({
    amount: 10, money: "10.00", since: 1_000, before: 14.99, seen: [recordKey(old)], opened: true, ...over,
  });

  it.each([
    ["a new success of the same amount", [old, record({ createdAt: 1_010 })], wait({}), true],
    ["only the success known before", [old], wait({}), false],
    ["a new success of another amount", [old, record({ amount: 50, createdAt: 1_010 })], wait({}), false],
    ["a new pending order", [old, record({ status: "pending", createdAt: 1_010 })], wait({}), false],
    ["unknown list, success within 120 s before", [record({ createdAt: 880 })], wait({ seen: null }), true],
    ["unknown list, success earlier than that", [record({ createdAt: 879 })], wait({ seen: null }), false],
  ])("%s", (_, records, w, found) => {
    expect(paymentArrived(records, w)).toBe(found);
  });

  it("an unreadable list finds nothing", () => {
    expect(paymentArrived(null, wait({}))).toBe(false);
  });

  it("a balance that rose by 99 % of the order counts, 98 % does not", () => {
    const w = wait({ amount: 100, before: 10 });
    expect(balanceShowsPayment(109, w, 1)).toBe(true);
    expect(balanceShowsPayment(108, w, 1)).toBe(false);
    expect(balanceShowsPayment(1000, wait({ before: null }), 1)).toBe(false);
    expect(balanceShowsPayment(10 + 99 * 7.3, wait({ amount: 100, before: 10 }), 7.3)).toBe(true);
  });
});

describe("model limit choices", () => {
  it.each([
    { name: "nothing before the list arrives", models: null, initial: ["a"], ids: [] },
    { name: "the group's list as it is", models: [{ id: "a", vendor: "X" }], initial: ["a"], ids: ["a|X"] },
    {
      name: "a chosen id the group dropped stays, under 其他",
      models: [{ id: "a", vendor: "X" }],
      initial: ["gone", "a"],
      ids: ["a|X", "gone|其他"],
    },
  ])("$name", ({ models, initial, ids }) => {
    expect(offeredModels(models, initial).map((m) => `${m.id}|${m.vendor}`)).toEqual(ids);
  });
});
