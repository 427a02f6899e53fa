// Preview answers for the Claude Code commands (part of the preview module).
import { demo } from "./scenario";
import type { ClaudeSetupResult, ClaudeStatus, ModelEntry } from "../api/types";

const copy = <T>(value: T): T => structuredClone(value);
// The demo's paths in the form of the platform shown, as the Codex panel's are.
const windows = demo.platform === "windows";
const CLAUDE_SETTINGS = windows ? "C:\\Users\\演示\\.claude\\settings.json" : "/Users/demo/.claude/settings.json";
const CLAUDE_CLI = windows ? "C:\\Users\\演示\\AppData\\Roaming\\npm\\claude.cmd" : "/usr/local/bin/claude";
const BACKUPS = windows ? "C:\\Users\\演示\\AppData\\Local\\com.vorn.codexlauncher.v1\\backups\\" : "/Users/demo/.vorn/backups/";
const DEFAULT_CLAUDE = "claude-sonnet-4-5";

function initialStatus(): ClaudeStatus {
  const ready = demo.claude === "ready";
  return {
    cliPath: demo.claude === "nocli" ? null : CLAUDE_CLI,
    managed: ready,
    invalid: false,
    otherUrl: demo.claude === "other" ? "https://relay.other.example:8443/v1" : null,
    group: ready ? "默认分组" : null,
    model: ready ? DEFAULT_CLAUDE : null,
    keyHint: ready ? "sk-vorn…9c2e" : null,
    configPath: CLAUDE_SETTINGS,
    appliedAt: ready ? Date.now() - 3_600_000 : null,
    backupDir: ready ? `${BACKUPS}claude-20261212` : null,
    otherAccount: false,
  };
}

export function claudeMocks({ wait, fail, models }: {
  wait: (ms: number) => Promise<void>;
  fail: (code: string, message: string) => { code: string; message: string };
  models: (group: string) => ModelEntry[];
  signedInId: () => number;
}) {
  const status = initialStatus();
  const choices = (group: string): ModelEntry[] =>
    models(group).map((m) => {
      const native = m.id.toLowerCase().startsWith("claude");
      return { id: m.id, vendor: m.vendor, recommended: m.id === DEFAULT_CLAUDE, native, preferred: m.preferred };
    });
  return {
    async claudeStatus() {
      await wait(300);
      return copy(status);
    },
    async claudeModels(group: string) {
      await wait(350);
      return choices(group);
    },
    async claudeSetup(group: string, model: string): Promise<ClaudeSetupResult> {
      await wait(900);
      if (demo.open === "claude-fail") {
        throw fail("model_unavailable", `所选分组不包含模型 ${model}，请更换模型或分组。`);
      }
      const hadOwn = status.managed || status.otherUrl !== null;
      Object.assign(status, {
        managed: true, group, model, otherUrl: null, otherAccount: false, invalid: false,
        keyHint: "sk-vorn…9c2e", appliedAt: Date.now(), backupDir: `${BACKUPS}claude-20261213`,
      });
      return { createdKey: !hadOwn, backupDir: status.backupDir, rebuilt: false, cliFound: status.cliPath !== null };
    },
    async claudeRemove() {
      await wait(400);
      const was = status.managed;
      Object.assign(status, { managed: false, group: null, model: null, keyHint: null, appliedAt: null, backupDir: null });
      return was;
    },
  };
}
