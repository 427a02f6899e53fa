// Pure rules of the usage logs page.
import type { LogQuery } from "../../api/accountTypes";

export type RangeId = "today" | "week" | "month";

export const RANGES: { value: RangeId; label: string; days: number }[] = [
  { value: "today", label: "今天", days: 1 },
  { value: "week", label: "近 7 天", days: 7 },
  { value: "month", label: "近 30 天", days: 30 },
];

export const ALL = "__all__";

export function rangeStart(range: RangeId, midnight: number): number {
  const days = RANGES.find((r) => r.value === range)?.days ?? 1;
  return midnight - (days - 1) * 86_400;
}

export function logQuery(page: number, range: RangeId, midnight: number, end: number, model: string, keyName: string): LogQuery {
  return {
    page,
    start: rangeStart(range, midnight),
    end,
    model: model === ALL ? "" : model,
    keyName: keyName === ALL ? "" : keyName,
  };
}

/** A count rounded to an integer, at least 0, with "," between groups of three digits. */
export function countText(n: number): string {
  const value = Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
  return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** Appends new non-empty names in the order met; the same list comes back when nothing is new. */
export function mergeChoices(list: string[], names: Iterable<string>): string[] {
  let out: string[] | null = null;
  const have = new Set(list);
  for (const name of names) {
    if (!name || have.has(name)) continue;
    have.add(name);
    (out ??= [...list]).push(name);
  }
  return out ?? list;
}

/** The key name replaces the group only across all keys and with several keys to tell apart. */
export function showKeyColumn(keyFilter: string, keyChoices: number): boolean {
  return keyFilter === ALL && keyChoices > 1;
}
