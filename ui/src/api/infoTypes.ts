// Shapes of the information pages' answers: the model market and the shop.

export interface MarketTier {
  upTo: number | null;
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
}

export interface MarketModel {
  id: string;
  description: string;
  kind: string;
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
  perCall: number | null;
  tiers: MarketTier[];
  groups: string[];
  codex: boolean;
}

export interface MarketAnswer {
  currency: { symbol: string; rate: number; tokens: boolean };
  groups: { name: string; desc: string; ratio: number }[];
  vendors: { name: string; models: MarketModel[] }[];
  modelCount: number;
}

export interface ShopItem {
  slug: string;
  title: string;
  detail: string;
  price: string;
  soldOut: boolean;
  image: string | null;
  tags: string[];
  stock: string;
}

export interface ShopCatalog {
  groups: { name: string; items: ShopItem[] }[];
  fetchedAt: number;
}

/** One community the support page offers to join (`communities`). */
export interface CommunityLink {
  name: string;
  desc: string;
  url: string;
}
