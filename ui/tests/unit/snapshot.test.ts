// The state snapshot's shape check: a snapshot the screens could not draw is refused whole, naming the
// first field that is missing or of the wrong kind.
import { describe, expect, it } from "vitest";
import { snapshotFault } from "../../src/api/snapshot";
import { SIGNED_IN_STATE as WHOLE } from "../browser/harness";

const changed = (path: string, value: unknown): unknown => {
  const copy = structuredClone(WHOLE) as Record<string, unknown>;
  const keys = path.split(".");
  let at = copy;
  for (const key of keys.slice(0, -1)) at = at[key] as Record<string, unknown>;
  if (value === undefined) delete at[keys.at(-1)!];
  else at[keys.at(-1)!] = value;
  return copy;
};

describe("snapshotFault", () => {
  it.each<[string, unknown, string | null]>([
    ["the window's signed-in snapshot", WHOLE, null],
    ["signed out, no account, no site", { ...WHOLE, loggedIn: false, account: null, site: null, lastUsername: null }, null],
    ["nullable fields null", changed("config.model", null), null],
    ["only loggedIn", { loggedIn: true }, "version"],
    ["not an object", "state", "(snapshot)"],
    ["an array", [WHOLE], "(snapshot)"],
    ["null", null, "(snapshot)"],
    ["a part missing", changed("codex", undefined), "codex"],
    ["a part null that may not be", changed("line", null), "line"],
    ["a flag of the wrong kind", changed("codex.installed", "yes"), "codex.installed"],
    ["a required text null", changed("config.configPath", null), "config.configPath"],
    ["a number not finite", changed("line.latencyMs", Number.NaN), "line.latencyMs"],
    ["an account lacking a field", changed("account.balanceText", undefined), "account.balanceText"],
    ["a site of the wrong kind", changed("site", "https://relay.vorn.example"), "site"],
    ["a preference missing", changed("prefs.chinese", undefined), "prefs.chinese"],
  ])("%s", (_, value, fault) => {
    expect(snapshotFault(value)).toBe(fault);
  });
});
