// Pure rules of the API keys page and its form: texts, counts and input checks.
import { recordTime } from "../../components/format";
import type { KeyStatus } from "../../api/accountTypes";

export const STATUS_LABELS: Record<KeyStatus, string> = {
  enabled: "正常",
  disabled: "已停用",
  expired: "已过期",
  exhausted: "额度已用完",
};

/** "刚刚使用", "{m} 分钟前使用" … or the record time for anything a month old. */
export function lastUsedText(lastUsedAt: number, nowSeconds: number): string {
  if (!(lastUsedAt > 0)) return "未使用";
  const t = nowSeconds - lastUsedAt;
  if (t < 90) return "刚刚使用";
  if (t < 3_600) return `${Math.floor(t / 60)} 分钟前使用`;
  if (t < 86_400) return `${Math.floor(t / 3_600)} 小时前使用`;
  if (t < 2_592_000) return `${Math.floor(t / 86_400)} 天前使用`;
  return `${recordTime(lastUsedAt)} 使用`;
}

/** Entries of an allow-list: pieces between white space, commas (also full-width) and semicolons. */
export function ipEntries(text: string): string[] {
  return text.split(/[\s,，;]+/).filter((piece) => piece !== "");
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export const NAME_MAX_BYTES = 50;

export function amountValid(text: string, tokens: boolean): boolean {
  return tokens ? /^\d{1,12}$/.test(text) : /^\d{1,9}(\.\d{1,2})?$/.test(text);
}

export function countValid(text: string): boolean {
  if (!/^\d{1,2}$/.test(text)) return false;
  const n = Number(text);
  return n >= 1 && n <= 20;
}

/** Two decimals without trailing zeros ("12.5", "12"). */
export function amountText(value: number | null): string {
  if (value === null || !Number.isFinite(value)) return "";
  const fixed = value.toFixed(2);
  return fixed.replace(/0+$/, "").replace(/\.$/, "");
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The value format of a date-time input, in local time. */
export function localDateTimeText(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Whole Unix seconds of a local date-time text, or null when it is empty or not a date. */
export function readLocalDateTime(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map((p) => Number(p ?? 0));
  const d = new Date(year, month - 1, day, hour, minute, second);
  // Refuse texts like "2026-02-31" that the Date constructor would silently move.
  if (d.getFullYear() !== year || d.getMonth() !== month - 1 || d.getDate() !== day) return null;
  const ms = d.getTime();
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

/** The same local date and time one calendar month later; a missing day rolls into the month after. */
export function oneMonthLater(seconds: number): number {
  const d = new Date(seconds * 1000);
  const next = new Date(d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds());
  return Math.floor(next.getTime() / 1000);
}

export type ExpiryMode = "never" | "hour" | "day" | "month" | "custom";

export const EXPIRY_OPTIONS: { value: ExpiryMode; label: string }[] = [
  { value: "never", label: "永不过期" },
  { value: "hour", label: "1 小时" },
  { value: "day", label: "1 天" },
  { value: "month", label: "1 个月" },
  { value: "custom", label: "自定义" },
];

export function expiryFor(mode: ExpiryMode, now: number, customText: string): number | null {
  switch (mode) {
    case "never": return null;
    case "hour": return now + 3_600;
    case "day": return now + 86_400;
    case "month": return oneMonthLater(now);
    case "custom": return readLocalDateTime(customText);
  }
}
