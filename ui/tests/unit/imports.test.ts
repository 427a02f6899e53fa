// The shape of ui/src: imports point one way (no cycles), the API client never loads the preview, and
// only the API layer touches the window's IPC object.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const src = resolve(__dirname, "../../src");

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^;]*?\bfrom\s*["'](\.{1,2}\/[^"']+)["']|\bimport\(\s*["'](\.{1,2}\/[^"']+)["']\s*\)/g;

function target(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  return [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts")].find((f) => /\.tsx?$/.test(f) && existsSync(f)) ?? null;
}

const graph = new Map(
  files(src).map((f) => [f, [...readFileSync(f, "utf8").matchAll(IMPORT)].flatMap((m) => {
    const t = target(f, m[1] ?? m[2]);
    return t ? [t] : [];
  })]),
);
const name = (f: string) => relative(src, f);

/** Every cycle found by a depth-first walk, each as the chain of files that closes it. */
function cycles(edges: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string) => {
    state.set(node, "open");
    path.push(node);
    for (const next of edges.get(node) ?? []) {
      if (state.get(next) === "open") found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(node, "done");
  };
  for (const node of edges.keys()) if (!state.has(node)) visit(node);
  return found;
}

describe("ui/src imports", () => {
  it("the cycle finder sees a cycle through three files and none in a chain", () => {
    expect(cycles(new Map([["a", ["b"]], ["b", ["c"]], ["c", ["a"]]]))).toEqual([["a", "b", "c", "a"]]);
    expect(cycles(new Map([["a", ["b"]], ["b", ["c"]], ["c", []]]))).toEqual([]);
  });

  it("the files form no import cycle", () => {
    expect([...graph.values()].flat().length).toBeGreaterThan(100);
    expect(cycles(graph).map((c) => c.map(name).join(" → "))).toEqual([]);
  });

  it("the API layer never imports the preview, the app or a screen", () => {
    const api = [...graph].filter(([f]) => name(f).startsWith("api/"));
    expect(api.length).toBeGreaterThan(3);
    const outward = api.flatMap(([f, to]) => to.filter((t) => !name(t).startsWith("api/")).map((t) => `${name(f)} → ${name(t)}`));
    expect(outward).toEqual([]);
  });

  it("only the API layer touches the window's IPC object", () => {
    const touching = [...graph.keys()].filter((f) => readFileSync(f, "utf8").includes("__VORN_IPC__")).map(name);
    expect(touching.length).toBeGreaterThan(0);
    expect(touching.filter((f) => !f.startsWith("api/"))).toEqual([]);
  });
});
