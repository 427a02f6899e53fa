// Pure rules of the status page: ordering, the attention filter and its counts.
import { statusTone } from "../../components/format";
import type { StatusModel, StatusReport } from "../../api/types";

export type StatusFilter = "all" | "attention";
export interface StatusGroupView { key: string; name: string; models: StatusModel[] }

/** Stable sort that moves the matching entries to the front. */
function firstWhere<T>(list: readonly T[], test: (item: T) => boolean): T[] {
  return [...list.filter(test), ...list.filter((item) => !test(item))];
}

export function needsAttention(model: StatusModel): boolean {
  return model.status !== "operational" || (model.history ?? []).some((p) => statusTone(p.status) === "red");
}

export function orderedGroups(report: StatusReport, inUse: string | null): StatusGroupView[] {
  const groups = (report.groups ?? []).map((g, i) => ({
    key: `${g.id ?? g.name}#${i}`,
    name: g.name,
    models: inUse ? firstWhere(g.models ?? [], (m) => m.id === inUse) : [...(g.models ?? [])],
  }));
  return inUse ? firstWhere(groups, (g) => g.models.some((m) => m.id === inUse)) : groups;
}

export function shownGroups(groups: StatusGroupView[], filter: StatusFilter): StatusGroupView[] {
  if (filter === "all") return groups;
  return groups.map((g) => ({ ...g, models: g.models.filter(needsAttention) })).filter((g) => g.models.length > 0);
}

export const operationalCount = (models: StatusModel[]) => models.filter((m) => m.status === "operational").length;

export function summaryCount(models: StatusModel[]): string {
  const k = operationalCount(models);
  return k === models.length ? `${models.length} 个模型全部正常` : `${models.length} 个模型中 ${k} 个正常`;
}

export function groupCount(models: StatusModel[]): string {
  const k = operationalCount(models);
  return k === models.length ? `${models.length} 个 · 全部正常` : `${models.length} 个 · ${k} 个正常`;
}

export function parsedTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

export function uptimeText(uptime: number | null | undefined): string {
  return uptime === null || uptime === undefined ? "—" : `${Number(uptime.toFixed(1))}%`;
}
