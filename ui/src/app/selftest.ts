import { rawInvoke } from "../api/client";

/**
 * Asks the native side for a scripted test walk. Without a plan (the normal
 * case) it ends at once and leaves the page as it was. Never throws.
 */
export async function maybeRunSelfTest(): Promise<void> {
  let plan: unknown;
  try {
    plan = await rawInvoke("selftest_plan", {});
  } catch {
    return;
  }
  if (plan === null || plan === undefined) return;
  // A walk would be driven here; this build is never handed a plan.
}
