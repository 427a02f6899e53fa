import { afterEach, describe, expect, it, vi } from "vitest";
import { COMMANDS, type MethodName } from "../../src/api";
import { mockApi } from "../../src/preview";
import { demoShop } from "../../src/previewInfo";

/** The native side's command names, as its dispatcher recognises them. */
const CONTRACT = [
  "get_state", "login", "login_2fa", "logout", "refresh_account", "list_groups", "list_models", "one_click",
  "market", "topup_info", "topup_quote", "topup_pay", "redeem_code", "topup_records", "usage", "usage_logs",
  "api_keys", "api_key_create", "api_key_update", "api_key_models", "currency", "api_key_set_enabled",
  "api_key_delete", "api_key_reveal", "communities", "open_community", "shop", "open_shop", "claude_status",
  "claude_models", "claude_setup", "claude_remove", "launch_codex", "service_status", "switch_official",
  "open_config_file", "open_backups", "open_logs", "open_page", "choose_codex_app", "clear_codex_app",
  "codex_packages", "release_info", "download_codex", "cancel_download", "check_update", "install_update",
  "choose_codex_package", "install_codex", "diagnose", "announcements", "mark_announcements_seen",
  "selftest_plan", "selftest_report",
];

/** Only the self-test module calls these, and only inside the window: a preview never has a plan. */
const WINDOW_ONLY = new Set(["selftest_plan", "selftest_report"]);

const methodOf = new Map(Object.entries(COMMANDS).map(([method, [command]]) => [command, method as MethodName]));

describe("preview answers", () => {
  afterEach(() => vi.useRealTimers());

  it("the contract has 54 distinct commands", () => {
    expect(new Set(CONTRACT).size).toBe(54);
  });

  it.each(CONTRACT)("%s answers in preview mode", (command) => {
    if (WINDOW_ONLY.has(command)) {
      expect(methodOf.has(command)).toBe(false);
      return;
    }
    const method = methodOf.get(command);
    expect(method, `no API method for ${command}`).toBeDefined();
    expect(typeof mockApi[method!], `no preview answer for ${command}`).toBe("function");
  });

  it("the API table names no command outside the contract", () => {
    expect([...methodOf.keys()].filter((c) => !CONTRACT.includes(c))).toEqual([]);
  });

  it("market and shop answer the command shapes", async () => {
    vi.useFakeTimers();
    const market = (mockApi.market as () => Promise<Record<string, unknown>>)();
    const shop = (mockApi.shop as (force: boolean) => Promise<Record<string, unknown>>)(true);
    await vi.advanceTimersByTimeAsync(1000);
    const m = await market;
    expect(Object.keys(m)).toEqual(["currency", "groups", "vendors", "modelCount"]);
    const vendors = m.vendors as { models: unknown[] }[];
    expect(vendors.length).toBe(4);
    expect(vendors.flatMap((v) => v.models).length).toBe(m.modelCount);
    const s = (await shop) as { groups: { items: { soldOut: boolean; slug: string }[] }[] };
    expect(s.groups.length).toBe(4);
    const items = s.groups.flatMap((g) => g.items);
    expect(items.length).toBe(13);
    expect(items.filter((i) => i.soldOut).length).toBe(1);
    expect(items.every((i) => /^[a-z0-9_-]{1,80}$/.test(i.slug))).toBe(true);
  });

  it("a shop without pictures keeps every product", () => {
    const items = demoShop(false).groups.flatMap((g) => g.items);
    expect(items.length).toBe(13);
    expect(items.every((i) => i.image === null)).toBe(true);
  });
});
