// Pure rules of the home screen: which state the Codex panel is in and what it offers.
import type { CodexPackage, Mirror, ReleaseInfo, RemotePackage, StateSnapshot, StatusReport } from "../../api/types";
import { statusTone, type StatusTone } from "../../components/format";

export type PanelState = "nocodex" | "unconfigured" | "ready";

export function panelState(state: Pick<StateSnapshot, "codex" | "config">): PanelState {
  if (!state.codex.installed) return "nocodex";
  return state.config.managed && !!state.config.model ? "ready" : "unconfigured";
}

export function needsRestart(state: Pick<StateSnapshot, "codex">): boolean {
  return state.codex.running && state.codex.needsRestart;
}

export type Tool = "codex" | "claude";

export function toolKey(sandbox: boolean): string {
  return sandbox ? "vorn.workbench.tool.sandbox" : "vorn.workbench.tool";
}

export function readTool(sandbox: boolean): Tool | null {
  try {
    const value = window.localStorage.getItem(toolKey(sandbox));
    return value === "codex" || value === "claude" ? value : null;
  } catch {
    return null;
  }
}

export function storeTool(sandbox: boolean, tool: Tool): void {
  try {
    window.localStorage.setItem(toolKey(sandbox), tool);
  } catch {
    // A storage that refuses writes only costs the remembered choice.
  }
}

/** What the "nocodex" panel offers when Codex can be installed (first match wins). */
export type InstallOffer =
  | { kind: "local"; pkg: CodexPackage }
  | { kind: "remote"; remote: RemotePackage }
  | { kind: "mirror"; mirror: Mirror }
  | { kind: "pick" };

export function installOffer(packages: readonly CodexPackage[], release: ReleaseInfo | null): InstallOffer {
  const pkg = packages[0];
  if (pkg) return { kind: "local", pkg };
  if (release?.codex) return { kind: "remote", remote: release.codex };
  if (release?.mirror) return { kind: "mirror", mirror: release.mirror };
  return { kind: "pick" };
}

export function packageSourceText(source: CodexPackage["source"]): string {
  if (source === "bundled") return "已内置安装包";
  if (source === "downloaded") return "安装包已下载";
  return "已找到安装包";
}

/** The account card's status row: the configured model's own status, else the overall one. */
export interface StatusRow {
  label: "模型状态" | "服务状态";
  value: { tone: StatusTone; text: string; latencyMs: number | null } | null;
}

export function statusRow(state: Pick<StateSnapshot, "config">, report: StatusReport | null): StatusRow {
  const model =
    state.config.managed && state.config.model
      ? report?.groups.flatMap((g) => g.models).find((m) => m.id === state.config.model)
      : undefined;
  const label = model ? "模型状态" : "服务状态";
  if (!report) return { label, value: null };
  if (model) {
    const latency = typeof model.latencyMs === "number" ? model.latencyMs : null;
    return { label, value: { tone: statusTone(model.status), text: String(model.label ?? model.status), latencyMs: latency } };
  }
  return { label, value: { tone: statusTone(report.overallStatus), text: report.overallLabel, latencyMs: null } };
}

/** The first line of an announcement's content. */
export function firstLine(text: string): string {
  const cut = text.indexOf("\n");
  return cut === -1 ? text : text.slice(0, cut);
}
