import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { COMMANDS, type MethodName } from "../../src/api/client";
import { mockApi } from "../../src/preview/preview";
import { demoShop } from "../../src/preview/info";

const repo = resolve(__dirname, "../../..");

function sources(dir: string, pattern: RegExp, skip: (name: string) => boolean = () => false): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return skip(entry.name) ? [] : sources(path, pattern, skip);
    return pattern.test(entry.name) ? [path] : [];
  });
}

const matches = (files: string[], pattern: RegExp) =>
  files.flatMap((f) => [...readFileSync(f, "utf8").matchAll(pattern)].map((m) => m[1]));

/**
 * The native side's command names, read from its registration table (every `table["name"] = body` in the
 * program's sources), so a command added on either side without the other shows here.
 */
const NATIVE = [...new Set(matches(
  sources(repo, /\.(cpp|hpp)$/, (name) => name.startsWith(".") || name.startsWith("build") || ["ui", "tests", "bench", "node_modules"].includes(name)),
  /\btable\["([a-z0-9_]+)"\]\s*=/g,
))].sort();
const CONTRACT = NATIVE;

const TABLE = new Set(Object.values(COMMANDS).map(([command]) => command));
/** Names the front end sends outside the API table: the self-test module's, only inside the window. */
const FRONT_SOURCES = sources(join(repo, "ui", "src"), /\.tsx?$/);
const WINDOW_ONLY = new Set(matches(FRONT_SOURCES, /rawInvoke\(\s*"([a-z0-9_]+)"/g).filter((c) => !TABLE.has(c)));

/** The native side takes this one, but this build never runs a self-test walk, so it has nothing to report. */
const NEVER_SENT = new Set(["selftest_report"]);

const methodOf = new Map(Object.entries(COMMANDS).map(([method, [command]]) => [command, method as MethodName]));

describe("preview answers", () => {
  afterEach(() => vi.useRealTimers());

  it("the native dispatcher and the front end know the same command names", () => {
    const front = [...TABLE, ...WINDOW_ONLY, ...NEVER_SENT];
    expect(front.length).toBe(Object.keys(COMMANDS).length + WINDOW_ONLY.size + NEVER_SENT.size);
    expect(NATIVE).toEqual([...front].sort());
    expect(FRONT_SOURCES.some((f) => [...NEVER_SENT].some((name) => readFileSync(f, "utf8").includes(`"${name}"`)))).toBe(false);
  });

  it.each(CONTRACT)("%s answers in preview mode", (command) => {
    if (WINDOW_ONLY.has(command) || NEVER_SENT.has(command)) {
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
