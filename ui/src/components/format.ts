// Display texts for numbers, times and addresses. Times are shown in local time.

const pad2 = (n: number) => String(n).padStart(2, "0");

function toDate(time: number | string): Date | null {
  const d = typeof time === "number" ? new Date(time) : new Date(time);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** Removes trailing zeros of a fixed-point text, and the dot when nothing follows it. */
function trimZeros(fixed: string): string {
  return fixed.includes(".") ? fixed.replace(/0+$/, "").replace(/\.$/, "") : fixed;
}

function roundTo(value: number, digits: number): string {
  return trimZeros(value.toFixed(digits));
}

export function monthDay(time: number | string): string {
  const d = toDate(time);
  return d ? `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` : "";
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function stripScheme(text: string): string {
  return text.replace(/^https?:\/\//i, "");
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function hostOf(address: string): string {
  if (!address) return "";
  const url = parseUrl(address);
  if (url && url.host) return url.host;
  const rest = stripScheme(address);
  const slash = rest.indexOf("/");
  return slash === -1 ? rest : rest.slice(0, slash);
}

export function hostAndPath(address: string): string {
  if (!address) return "";
  const url = parseUrl(address);
  const text = url && url.host ? url.host + url.pathname : stripScheme(address);
  return text.endsWith("/") ? text.slice(0, -1) : text;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function fileSize(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} KB`;
}

export function shortDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} 秒`;
}

export function priceText(value: number, symbol: string): string {
  if (!Number.isFinite(value)) return "—";
  if (value > 0 && value < 0.0001) return `<${symbol}0.0001`;
  // Four decimals, of which at most two trailing zeros are dropped.
  let text = value.toFixed(4);
  for (let i = 0; i < 2 && text.endsWith("0"); i++) text = text.slice(0, -1);
  return symbol + text;
}

export function moneyText(value: number, symbol: string): string {
  if (!Number.isFinite(value)) return "—";
  return symbol + roundTo(value, 2);
}

export function discountText(ratio: number): string {
  return `${roundTo(ratio * 10, 2)} 折`;
}

function fromUnixSeconds(seconds: unknown): Date | null {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds === 0) return null;
  return toDate(seconds * 1000);
}

export function recordTime(seconds: number | null | undefined, now: Date = new Date()): string {
  const d = fromUnixSeconds(seconds);
  if (!d) return "—";
  const clock = clockTime(d.getTime());
  const sameYear = d.getFullYear() === now.getFullYear();
  if (sameYear && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) return `今天 ${clock}`;
  if (sameYear) return `${monthDay(d.getTime())} ${clock}`;
  return `${d.getFullYear()}-${monthDay(d.getTime())} ${clock}`;
}

export function fullTime(seconds: number | null | undefined): string {
  const d = fromUnixSeconds(seconds);
  if (!d) return "—";
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`
  );
}

export function countWan(count: number): string {
  if (count >= 10000) return `${roundTo(count / 10000, 1)} 万`;
  return String(count);
}

export function elapsedSeconds(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} 秒`;
  const rest = s % 60;
  return `${Math.floor(s / 60)} 分${rest ? ` ${rest} 秒` : ""}`;
}

export function msAsSeconds(ms: number): string {
  return `${roundTo(ms / 1000, 1)} 秒`;
}

export function localMidnight(now: Date = new Date()): number {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.floor(start.getTime() / 1000);
}

export const CHECK_WORDS = {
  pending: "等待中",
  doing: "进行中",
  ok: "通过",
  warn: "警告",
  fail: "失败",
  skip: "已跳过",
} as const;

export type CheckKind = keyof typeof CHECK_WORDS;

export const EFFORT_OPTIONS = [
  { value: "low", label: "低" },
  { value: "medium", label: "中" },
  { value: "high", label: "高" },
  { value: "xhigh", label: "极高" },
] as const;

export function effortLabel(value: string | null | undefined): string {
  return EFFORT_OPTIONS.find((o) => o.value === value)?.label ?? "";
}

export type StatusTone = "ok" | "amber" | "red" | "idle";

export function statusTone(status: string): StatusTone {
  if (status === "operational") return "ok";
  if (status === "degraded") return "amber";
  if (status === "timeout" || status === "outage") return "red";
  return "idle";
}

export type LineState = "ok" | "slow" | "down";

export function lineState(line: { ok: boolean; latencyMs: number | null }): LineState {
  if (!line.ok) return "down";
  if (line.latencyMs !== null && line.latencyMs !== undefined && line.latencyMs >= 2000) return "slow";
  return "ok";
}

export const LINE_LABELS: Record<LineState, string> = { ok: "线路正常", slow: "线路较慢", down: "线路连不上" };

export function lineTooltip(line: { ok: boolean; latencyMs: number | null; message: string | null }): string {
  const again = "点击重新检测";
  if (lineState(line) === "down") return line.message || again;
  if (line.latencyMs === null || line.latencyMs === undefined) return again;
  return `${Math.round(line.latencyMs)} ms · ${again}`;
}

/** Percent of an update download: capped at 100, full while installing. */
export function updatePercent(p: { phase: string; received: number; total: number | null } | null): number {
  if (!p) return 0;
  if (p.phase === "installing") return 100;
  if (p.total && p.total > 0) return Math.min(100, Math.floor((p.received / p.total) * 100));
  return 0;
}

/** The live status line under the update progress bar. */
export function updateStatusLine(p: { phase: string; received: number; total: number | null } | null): string {
  if (p?.phase === "installing") return "正在安装，完成后将自动重启";
  if (p && p.total) return `正在下载 ${updatePercent(p)}% · ${fileSize(p.received)} / ${fileSize(p.total)}`;
  return "正在下载…";
}
