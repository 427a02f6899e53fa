// Shapes of the account commands the keys, usage-log and wallet pages read.

export type KeyStatus = "enabled" | "disabled" | "expired" | "exhausted";

export interface ApiKeyRow {
  id: number;
  name: string;
  group: string;
  hint: string;
  status: KeyStatus;
  unlimited: boolean;
  remaining: string;
  used: string;
  createdAt: number;
  lastUsedAt: number;
  expiresAt: number | null;
  own: boolean;
  inUse: boolean;
  restricted: boolean;
  amount: number | null;
  modelLimits: string[];
  allowIps: string;
  crossGroupRetry: boolean;
}

export interface ApiKeyInput {
  name: string;
  group: string;
  expiresAt: number | null;
  unlimited: boolean;
  amount: number;
  modelLimits: string[];
  allowIps: string;
  crossGroupRetry: boolean;
  count: number | null;
}

export interface CurrencyDisplay {
  symbol: string;
  rate: number | null;
  tokens: boolean;
}

export interface KeyModel {
  id: string;
  vendor: string;
}

export interface LogQuery {
  page: number;
  start: number;
  end: number;
  model: string;
  keyName: string;
}

export interface LogSection {
  title: string;
  rows: { label: string; value: string }[];
}

export interface LogRow {
  at: number;
  model: string;
  keyName: string;
  group: string;
  inputTokens: number;
  outputTokens: number;
  cacheTokens: number;
  cost: string;
  seconds: number;
  firstMs: number | null;
  stream: boolean;
  writeTokens: number;
  speed: number | null;
  summary: string;
  sections: LogSection[];
}

export interface LogPage {
  rows: LogRow[];
  total: number;
  page: number;
  hasMore: boolean;
  cost: string;
}

export interface TopupMethod {
  id: string;
  name: string;
  minAmount: number;
}

export interface TopupInfo {
  online: boolean;
  redemption: boolean;
  minAmount: number;
  maxAmount: number;
  amountOptions: number[];
  methods: TopupMethod[];
  discounts: [number, number][];
  currency: CurrencyDisplay;
}

export interface UsageSummary {
  today: string;
  week: string;
}

export interface TopupRecord {
  amount: number;
  money: string;
  method: string;
  createdAt: number;
  status: string;
  statusLabel: string;
}
