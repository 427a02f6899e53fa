// Pure rules of the model market: which group prices a model, filtering and the tier labels.
import { countWan } from "../../components/format";
import type { MarketAnswer, MarketModel, MarketTier } from "../../api/infoTypes";

/** The "all groups" choice: a value no group name can take. */
export const ALL_GROUPS = "\u0000all";

export interface PriceBasis { ratio: number; group: string | null }
export interface MarketRow { model: MarketModel; basis: PriceBasis }
export interface VendorRows { name: string; rows: MarketRow[] }

export function priceBasis(model: MarketModel, ratios: Map<string, number>, chosen: string): PriceBasis | null {
  if (chosen !== ALL_GROUPS) {
    const ratio = ratios.get(chosen);
    return ratio !== undefined && (model.groups ?? []).includes(chosen) ? { ratio, group: chosen } : null;
  }
  let best: PriceBasis | null = null;
  for (const group of model.groups ?? []) {
    const ratio = ratios.get(group);
    if (ratio !== undefined && (best === null || ratio < best.ratio)) best = { ratio, group };
  }
  return best ?? { ratio: 1, group: null };
}

export function marketRows(answer: MarketAnswer, chosen: string, search: string): VendorRows[] {
  const ratios = new Map((answer.groups ?? []).map((g) => [g.name, g.ratio]));
  const group = ratios.has(chosen) ? chosen : ALL_GROUPS;
  const needle = search.trim().toLowerCase();
  return (answer.vendors ?? [])
    .map((vendor) => ({
      name: vendor.name,
      rows: (vendor.models ?? []).flatMap((model) => {
        if (!String(model.id).toLowerCase().includes(needle)) return [];
        const basis = priceBasis(model, ratios, group);
        return basis ? [{ model, basis }] : [];
      }),
    }))
    .filter((v) => v.rows.length > 0);
}

export function tierLabel(previous: number | null, upTo: number | null): string {
  if (previous === null && upTo !== null) return `单次输入不超过 ${countWan(upTo)} tokens`;
  if (previous !== null && upTo !== null) return `单次输入 ${countWan(previous)} ～ ${countWan(upTo)} tokens`;
  if (previous !== null) return `单次输入超过 ${countWan(previous)} tokens`;
  return "其余情况";
}

export function tierLabels(tiers: MarketTier[]): string[] {
  return tiers.map((tier, i) => tierLabel(i === 0 ? null : tiers[i - 1].upTo, tier.upTo));
}

export function billingText(model: MarketModel): string {
  if (model.kind === "request") return "按次计费";
  if (model.kind === "dynamic") return "动态计费";
  if (model.kind === "tokens") return (model.tiers ?? []).length > 1 ? "分段计价" : "按量计费";
  return "以网站为准";
}

export function ratioNote(ratio: number): string {
  return ratio === 1 ? "原价" : `×${Number(ratio.toFixed(3))}`;
}
