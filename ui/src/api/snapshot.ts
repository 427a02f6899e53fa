// The shape check of a state snapshot. The root holds one snapshot and every
// screen reads it without checks of its own, so a snapshot that lacks a part
// or has one of the wrong kind is refused whole, where it comes in.
import type { StateSnapshot } from "./types";

/** A field's kind; "?" allows null as well. */
type Kind = "boolean" | "number" | "string" | "number?" | "string?";
interface Shape {
  readonly [key: string]: Kind | Shape | { readonly orNull: Shape };
}

const ACCOUNT: Shape = {
  id: "number", username: "string", displayName: "string", emailMasked: "string?", group: "string",
  balanceText: "string", balance: "number", syncedAt: "number",
};
const SITE: Shape = { systemName: "string", origin: "string", docsUrl: "string?", registerEnabled: "boolean" };
const CODEX: Shape = {
  installed: "boolean", path: "string?", version: "string?", running: "boolean", needsRestart: "boolean", source: "string?",
};
const CONFIG: Shape = {
  managed: "boolean", group: "string?", model: "string?", effort: "string?", chinese: "boolean", keyHint: "string?",
  configPath: "string", appliedAt: "number?", backupDir: "string?", otherAccount: "boolean",
  modelUnsupported: "boolean", viaBridge: "boolean", bridgeRunning: "boolean",
};
const LINE: Shape = { ok: "boolean", latencyMs: "number?", message: "string?" };
const PREFS: Shape = { group: "string?", model: "string?", effort: "string?", chinese: "boolean" };
const SNAPSHOT: Shape = {
  version: "string", platform: "string", canInstall: "boolean", sandbox: "boolean", loggedIn: "boolean",
  account: { orNull: ACCOUNT }, site: { orNull: SITE }, codex: CODEX, config: CONFIG, line: LINE, prefs: PREFS,
  lastUsername: "string?",
};

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function fault(value: unknown, shape: Shape, path: string): string | null {
  if (!isObject(value)) return path || "(snapshot)";
  for (const [key, rule] of Object.entries(shape)) {
    const at = path ? `${path}.${key}` : key;
    const field = value[key];
    if (typeof rule === "string") {
      const kind = rule.endsWith("?") ? rule.slice(0, -1) : rule;
      const ok = typeof field === kind || (rule.endsWith("?") && field === null);
      if (!ok || (kind === "number" && typeof field === "number" && !Number.isFinite(field))) return at;
    } else if ("orNull" in rule) {
      if (field === null) continue;
      const inner = fault(field, rule.orNull as Shape, at);
      if (inner) return inner;
    } else {
      const inner = fault(field, rule as Shape, at);
      if (inner) return inner;
    }
  }
  return null;
}

/** The first missing or wrong field of a would-be snapshot ("codex.installed"), or null when it is whole. */
export function snapshotFault(value: unknown): string | null {
  return fault(value, SNAPSHOT, "");
}

export function isSnapshot(value: unknown): value is StateSnapshot {
  return snapshotFault(value) === null;
}

/** The boot screen's text for a first read that came back unusable. */
export function unusableSnapshotMessage(field: string): string {
  return `Vorn 的内核返回的状态无法识别（${field}），请重试。`;
}
