// Preview answers of the account commands: API keys, usage logs and the wallet.
// Part of the preview module only; the page never loads it inside the window.
import type { ApiKeyInput, ApiKeyRow, LogRow, TopupInfo, TopupRecord } from "../api/accountTypes";
import { demo } from "./scenario";
import type { StateSnapshot } from "../api/types";

type Fail = (code: string, message: string) => { code: string; message: string };

export interface PreviewContext {
  snapshot: StateSnapshot;
  changed: () => StateSnapshot;
  wait: (ms: number) => Promise<void>;
  fail: Fail;
  groups: () => string[];
  log: (...parts: unknown[]) => void;
}

const SITE_TROUBLE = "网站暂时出了点问题，请稍后重试。";
export const DEMO_REDEEM_CODE = "VORN-DEMO-5";
const PAYMENT_ARRIVES_MS = 4_000;
const DAY = 86_400;
const copy = <T>(value: T): T => structuredClone(value);
const now = () => Math.floor(Date.now() / 1000);
const money = (n: number) => `$${n.toFixed(2)}`;
const bytes = (text: string) => new TextEncoder().encode(text).length;

// ---- API keys --------------------------------------------------------------

function demoKeys(): ApiKeyRow[] {
  const t = now();
  const row = (over: Partial<ApiKeyRow> & Pick<ApiKeyRow, "id" | "name" | "hint">): ApiKeyRow => ({
    group: "Codex 专线", status: "enabled", unlimited: true, remaining: "", used: "$0.00", createdAt: t - 40 * DAY,
    lastUsedAt: 0, expiresAt: null, own: false, inUse: false, restricted: false, amount: 0, modelLimits: [],
    allowIps: "", crossGroupRetry: false, ...over,
  });
  return [
    row({ id: 101, name: "Vorn · Codex 专线", hint: "sk-Vc8q…7f3a", own: true, inUse: true, used: "$12.48", createdAt: t - 20 * DAY, lastUsedAt: t - 300 }),
    row({
      id: 102, name: "脚本专用", hint: "sk-Pz41…c09e", group: "默认分组", unlimited: false, remaining: "$37.50", amount: 37.5,
      used: "$2.50", expiresAt: t + 60 * DAY, restricted: true, modelLimits: ["gpt-5-mini", "claude-haiku-4-5", "gpt-4o-legacy"],
      allowIps: "203.0.113.7\n198.51.100.0/24", lastUsedAt: t - 3 * DAY,
    }),
    row({ id: 103, name: "Vorn · 默认分组", hint: "sk-Hk20…51bd", group: "默认分组", own: true, used: "$0.91", createdAt: t - 90 * DAY, lastUsedAt: t - 45 * DAY }),
    row({ id: 104, name: "测试（已停用）", hint: "sk-Qe77…a2f0", status: "disabled", unlimited: false, remaining: "$5.00", amount: 5, used: "$0.00", expiresAt: t - 2 * DAY }),
  ];
}

const SUFFIX = "abcdefghijklmnopqrstuvwxyz0123456789";
const suffix = () => Array.from({ length: 6 }, () => SUFFIX[Math.floor(Math.random() * SUFFIX.length)]).join("");

function checkInput(ctx: PreviewContext, input: ApiKeyInput, existing: ApiKeyRow | null): string {
  const name = String(input.name ?? "").trim();
  if (!name) throw ctx.fail("invalid_input", "请输入密钥名称。");
  if (bytes(name) > 50) throw ctx.fail("invalid_input", "名称过长（最多 16 个汉字或 50 个英文字符）。");
  if (!ctx.groups().includes(input.group) && input.group !== existing?.group) {
    throw ctx.fail("not_found", "所选分组当前不可用，请重新选择。");
  }
  const expiryChanged = !existing || input.expiresAt !== existing.expiresAt;
  if (expiryChanged && input.expiresAt !== null && input.expiresAt <= now()) {
    throw ctx.fail("invalid_input", "过期时间需晚于当前时间。");
  }
  for (const entry of String(input.allowIps ?? "").split(/[\s,，;]+/).filter(Boolean)) {
    if (!/^[0-9a-fA-F:.]+(\/\d{1,3})?$/.test(entry)) {
      throw ctx.fail("invalid_input", `IP 白名单里的“${Array.from(entry).slice(0, 40).join("")}”格式不正确。`);
    }
  }
  return name;
}

function applyInput(row: ApiKeyRow, input: ApiKeyInput, name: string): ApiKeyRow {
  const allowIps = String(input.allowIps ?? "").split(/[\s,，;]+/).filter(Boolean).join("\n");
  const limits = [...new Set(input.modelLimits.map((m) => m.trim()).filter(Boolean))];
  const expired = input.expiresAt !== null && input.expiresAt <= now();
  return {
    ...row,
    name,
    group: input.group,
    unlimited: input.unlimited,
    amount: input.unlimited ? 0 : input.amount,
    remaining: input.unlimited ? "" : money(input.amount),
    expiresAt: input.expiresAt,
    modelLimits: limits,
    allowIps,
    restricted: limits.length > 0 || allowIps !== "",
    crossGroupRetry: input.group === "auto" && input.crossGroupRetry,
    status: row.status === "disabled" ? "disabled" : expired ? "expired" : !input.unlimited && input.amount <= 0 ? "exhausted" : "enabled",
  };
}

// ---- usage logs ------------------------------------------------------------

const LOG_MODELS = ["gpt-5-codex", "gpt-5", "claude-sonnet-4-5", "gpt-5-mini"];
const LOG_KEYS = ["Vorn · Codex 专线", "脚本专用"];
const PRICES: Record<string, [number, number]> = {
  "gpt-5-codex": [1.25, 10], "gpt-5": [1.25, 10], "claude-sonnet-4-5": [3, 15], "gpt-5-mini": [0.25, 2],
};
const count = (n: number) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
const price = (n: number) => `$${n.toFixed(4).replace(/0{1,2}$/, "")}`;

/** 72 requests over the last four weeks, newest first; the first twelve from the last two hours. */
function demoLogs(): LogRow[] {
  const t = now();
  return Array.from({ length: 72 }, (_, i) => {
    const at = i < 12 ? t - 120 - i * 540 : t - 3 * 3600 - (i - 12) * Math.floor((27 * DAY) / 60);
    const model = LOG_MODELS[i % LOG_MODELS.length];
    const keyName = LOG_KEYS[i % 3 === 2 ? 1 : 0];
    const stream = i % 5 !== 4;
    const input = 1800 + ((i * 7919) % 42000);
    const output = 120 + ((i * 104729) % 3800);
    const cacheTokens = i % 3 === 0 ? Math.floor(input * 0.6) : 0;
    const writeTokens = i % 7 === 1 ? 1024 : 0;
    const seconds = 2 + ((i * 13) % 80);
    const firstMs = stream && i % 9 !== 3 ? 600 + ((i * 337) % 2400) : null;
    const [inPrice, outPrice] = PRICES[model];
    const cost = (input * inPrice + output * outPrice) / 1e6;
    const costText = price(cost);
    const speed = output >= 1 && seconds >= 1 ? Math.round(output / seconds) : null;
    const overview = [
      { label: "请求 ID", value: `req_${(0x5f3a91 + i * 7717).toString(16)}` },
      { label: "模型", value: model },
      { label: "密钥", value: keyName },
      { label: "分组", value: i % 4 === 3 ? "默认分组" : "Codex 专线" },
      { label: "方式", value: stream ? "流式" : "非流式" },
      {
        label: "用时",
        value: `${seconds < 60 ? `${seconds} 秒` : `${Math.floor(seconds / 60)} 分${seconds % 60 ? ` ${seconds % 60} 秒` : ""}`}${
          firstMs !== null ? `（首字 ${(firstMs / 1000).toFixed(1).replace(/\.0$/, "")} 秒）` : ""}`,
      },
      { label: "推理强度", value: ["低", "中", "高", "极高"][i % 4] },
      { label: "IP 地址", value: `203.0.113.${(i * 11) % 250}` },
    ];
    const tokens = [
      { label: "输入", value: count(input) },
      { label: "输出", value: count(output) },
      ...(cacheTokens > 0 ? [{ label: "缓存读取", value: count(cacheTokens) }] : []),
      ...(writeTokens > 0 ? [{ label: "缓存写入（5 分钟）", value: count(writeTokens) }] : []),
      ...(speed !== null ? [{ label: "输出速度", value: `${speed} tokens / 秒` }] : []),
    ];
    const billing = [
      { label: "计费方式", value: "按量计费" },
      { label: "输入单价", value: `${price(inPrice)} / 百万` },
      { label: "输出单价", value: `${price(outPrice)} / 百万` },
      ...(cacheTokens > 0 ? [{ label: "缓存读取单价", value: `${price(inPrice * 0.1)} / 百万` }] : []),
      { label: "分组倍率", value: "1x" },
      { label: "总费用", value: costText },
    ];
    return {
      at, model, keyName, group: overview[3].value, inputTokens: input, outputTokens: output, cacheTokens, cost: costText,
      seconds, firstMs, stream, writeTokens, speed, summary: `${price(inPrice)} / ${price(outPrice)}`,
      sections: [
        { title: "概览", rows: overview },
        { title: "Token 明细", rows: tokens },
        { title: "计费详情", rows: billing },
      ],
    };
  });
}

// ---- wallet ----------------------------------------------------------------

const STATUS_LABELS: Record<string, string> = { success: "已到账", pending: "未支付", expired: "已过期", failed: "失败" };

function demoRecords(): TopupRecord[] {
  if (demo.topup === "empty") return [];
  const t = now();
  return [
    { amount: 100, money: "95.00", method: "支付宝", createdAt: t - 2 * DAY, status: "success", statusLabel: "已到账" },
    { amount: 50, money: "50.00", method: "微信支付", createdAt: t - 9 * DAY, status: "pending", statusLabel: "未支付" },
    { amount: 10, money: "10.00", method: "支付宝", createdAt: t - 33 * DAY, status: "success", statusLabel: "已到账" },
  ];
}

const TOPUP: TopupInfo = {
  online: true,
  redemption: true,
  minAmount: 5,
  maxAmount: 4000,
  amountOptions: [10, 50, 100, 500, 1000],
  methods: [
    { id: "alipay", name: "支付宝", minAmount: 0 },
    { id: "wxpay", name: "微信", minAmount: 10 },
  ],
  discounts: [[100, 0.95], [500, 0.9]],
  currency: { symbol: "$", rate: 1, tokens: false },
};

function quoteFor(ctx: PreviewContext, amount: number): string {
  if (amount < 5) throw ctx.fail("invalid_input", "最少要充 5。");
  if (amount > 4000) throw ctx.fail("invalid_input", "单笔最多充 4000。要充更多请分几次，或者联系客服。");
  const ratio = amount >= 500 ? 0.9 : amount >= 100 ? 0.95 : 1;
  return (amount * ratio).toFixed(2);
}

// ---- the methods -----------------------------------------------------------

export function accountMocks(ctx: PreviewContext) {
  let keys: ApiKeyRow[] = demo.noKeys ? [] : demoKeys();
  let nextId = 105;
  const logs = demo.topup === "empty" ? [] : demoLogs();
  const records = demoRecords();

  const findKey = (id: number) => {
    const row = keys.find((k) => k.id === id);
    if (!row) throw ctx.fail("server", "令牌不存在");
    return row;
  };
  const raiseBalance = (by: number) => {
    const account = ctx.snapshot.account;
    if (!account) return;
    account.balance = Math.round((account.balance + by) * 100) / 100;
    account.balanceText = money(account.balance);
    ctx.changed();
  };

  return {
    async apiKeys() {
      await ctx.wait(450);
      if (demo.open === "keys-error") throw ctx.fail("server", SITE_TROUBLE);
      const managed = ctx.snapshot.config.managed;
      return copy(keys.map((k) => ({ ...k, inUse: k.inUse && managed })));
    },
    async apiKeyCreate(input: ApiKeyInput) {
      await ctx.wait(500);
      const name = checkInput(ctx, input, null);
      const n = input.count ?? 1;
      if (!Number.isInteger(n) || n < 1 || n > 20) throw ctx.fail("invalid_input", "一次最多创建 20 个。");
      const t = now();
      for (let i = 0; i < n; i++) {
        const id = nextId++;
        const keyName = i === 0 ? name : `${name}-${suffix()}`;
        const blank: ApiKeyRow = {
          id, name: keyName, group: input.group, hint: `sk-N${id}…${(id * 2654435761 % 65536).toString(16).padStart(4, "0")}`,
          status: "enabled", unlimited: true, remaining: "", used: "$0.00", createdAt: t, lastUsedAt: 0, expiresAt: null,
          own: false, inUse: false, restricted: false, amount: 0, modelLimits: [], allowIps: "", crossGroupRetry: false,
        };
        keys = [...keys, applyInput(blank, input, keyName)];
      }
      return n;
    },
    async apiKeyUpdate(id: number, input: ApiKeyInput) {
      await ctx.wait(450);
      const row = keys.find((k) => k.id === id);
      if (!row) throw ctx.fail("not_found", "该密钥已不存在，请刷新后重试。");
      const name = checkInput(ctx, input, row);
      keys = keys.map((k) => (k.id === id ? applyInput(k, input, name) : k));
      return null;
    },
    async apiKeySetEnabled(id: number, enabled: boolean) {
      await ctx.wait(350);
      const row = findKey(id);
      keys = keys.map((k) => (k.id === row.id ? { ...k, status: enabled ? "enabled" : "disabled" } : k));
      return null;
    },
    async apiKeyDelete(id: number) {
      await ctx.wait(400);
      findKey(id);
      keys = keys.filter((k) => k.id !== id);
      return null;
    },
    async apiKeyReveal(id: number) {
      await ctx.wait(300);
      findKey(id);
      const body = Array.from({ length: 44 }, (_, i) => SUFFIX[(id * 31 + i * 17 + i * i) % 36]).join("");
      return `sk-${body}`;
    },
    async usageLogs(query: { page?: number; start?: number; end?: number; model?: string; keyName?: string }) {
      await ctx.wait(450);
      if (demo.open === "logs-error") throw ctx.fail("server", SITE_TROUBLE);
      const page = Math.min(200, Math.max(1, query.page ?? 1));
      const end = query.end && query.end > 0 ? query.end : now();
      const matching = logs.filter(
        (r) =>
          r.at >= (query.start ?? 0) && r.at <= end &&
          (!query.model || r.model === query.model) && (!query.keyName || r.keyName === query.keyName),
      );
      const rows = matching.slice((page - 1) * 50, page * 50);
      const total = matching.reduce((sum, r) => sum + Number(r.cost.slice(1)), 0);
      return copy({
        rows,
        total: matching.length,
        page,
        hasMore: rows.length > 0 && (page - 1) * 50 + rows.length < matching.length && page < 200,
        cost: page === 1 ? money(total) : "",
      });
    },
    async usage() {
      await ctx.wait(500);
      return demo.topup === "empty" ? { today: "$0.00", week: "$0.00" } : { today: "$0.50", week: "$3.02" };
    },
    async topupInfo() {
      await ctx.wait(400);
      if (demo.topup === "off") return copy({ ...TOPUP, online: false, methods: [] });
      return copy(TOPUP);
    },
    async topupRecords() {
      await ctx.wait(450);
      return copy(records);
    },
    async topupQuote(amount: number) {
      await ctx.wait(350);
      return quoteFor(ctx, amount);
    },
    async topupPay(amount: number, method: string) {
      await ctx.wait(900);
      if (demo.open === "pay-failed") throw ctx.fail("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。");
      const paid = quoteFor(ctx, amount);
      const label = TOPUP.methods.find((m) => m.id === method)?.name ?? method;
      const record: TopupRecord = { amount, money: paid, method: label, createdAt: now(), status: "pending", statusLabel: "未支付" };
      records.unshift(record);
      const opened = !ctx.snapshot.sandbox;
      if (opened) ctx.log("打开支付页", amount, label);
      if (demo.open !== "pay-waiting") {
        setTimeout(() => {
          record.status = "success";
          record.statusLabel = STATUS_LABELS.success;
          raiseBalance(amount * (TOPUP.currency.rate ?? 1));
        }, PAYMENT_ARRIVES_MS);
      }
      return { money: paid, opened };
    },
    async redeemCode(code: string) {
      await ctx.wait(700);
      const trimmed = String(code ?? "").trim();
      if (!trimmed) throw ctx.fail("invalid_input", "请输入兑换码。");
      if (trimmed !== DEMO_REDEEM_CODE) throw ctx.fail("server", "兑换失败，请检查兑换码");
      raiseBalance(5);
      return { added: "$5.00" };
    },
  };
}
