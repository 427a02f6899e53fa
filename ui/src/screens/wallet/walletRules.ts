// Pure rules of the wallet: amount checks, the payment poll and how a payment is recognised.
import type { TopupInfo, TopupRecord } from "../../api/accountTypes";

export function amountProblem(amount: number, offer: TopupInfo, method: { name: string; minAmount: number } | null): string | null {
  if (!Number.isInteger(amount) || amount <= 0) return "请输入大于 0 的整数";
  if (amount < offer.minAmount) return `最低充值数量为 ${offer.minAmount}`;
  if (method && method.minAmount > 0 && amount < method.minAmount) return `${method.name}最低充值数量为 ${method.minAmount}`;
  if (offer.maxAmount > 0 && amount > offer.maxAmount) return `单笔上限为 ${offer.maxAmount}，超出请分次充值`;
  return null;
}

/** Keeps only the digits 0-9, at most six of them. */
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

export const FIRST_CHECK_MS = 3_000;

/** Pause after the n-th check that found nothing: 3 s twice, 8 s up to the 45th, then a minute. */
export function nextCheckDelay(n: number): number {
  if (n < 2) return 3_000;
  if (n < 45) return 8_000;
  return 60_000;
}

export const FOCUS_CHECK_MS = 400;

export const recordKey = (r: TopupRecord) => `${r.createdAt}|${r.amount}|${r.money}`;

export interface PayWait {
  amount: number;
  money: string;
  since: number;
  before: number | null;
  seen: string[] | null;
  opened: boolean;
}

export function paymentArrived(records: TopupRecord[] | null, wait: PayWait): boolean {
  if (!records) return false;
  const seen = wait.seen ? new Set(wait.seen) : null;
  return records.some(
    (r) =>
      r.status === "success" &&
      r.amount === wait.amount &&
      (seen ? !seen.has(recordKey(r)) : r.createdAt >= wait.since - 120),
  );
}

/** For "我已付款": a balance that rose by at least 99 % of the order also counts. */
export function balanceShowsPayment(balance: number, wait: PayWait, rate: number): boolean {
  // A hair of slack so that exactly 99 % is not lost to floating-point rounding.
  return wait.before !== null && balance >= wait.before + wait.amount * rate * 0.99 - 1e-6;
}

export function discountFor(offer: TopupInfo, amount: number): number | null {
  const hit = offer.discounts.find(([a]) => a === amount);
  return hit ? hit[1] : null;
}
