import { describe, expect, it } from "vitest";
import { vendorsOf, tabChoice } from "../../src/components/modelPicker";
import { applyStep, freshSteps, markFailed } from "../../src/components/steps";
import { letterOf, nameHue, vendorRow, VENDOR_ROWS } from "../../src/components/vendorIcon";
import { installOffer, panelState, statusRow } from "../../src/screens/home/homeRules";
import { claudeDoneText } from "../../src/screens/home/ClaudeSetupDialog";
import { downloadPercent } from "../../src/screens/install/InstallDialog";
import { confirmFor } from "../../src/screens/install/InstallPage";
import { modelHint } from "../../src/screens/oneclick/OneClickDialog";
import type { ModelEntry, StateSnapshot, StatusReport } from "../../src/api/types";

describe("vendor icons", () => {
  it.each([
    ["Claude", 1], ["GPT", 2], ["Gemini", 3], ["Grok", 4], ["DeepSeek", 6], ["GLM", 7], ["Kimi", 8], ["MiniMax", 10],
    ["通义千问", 11], ["豆包", 12], ["文心", 13], ["混元", 14], ["gpt-6.2-sol", 2], ["gemini-4-neon", 3],
    ["o3-mini", 2], ["grok-xai-beta", 4], ["x.ai", 5], ["llama-4", 16], ["月之暗面", 9], ["wan2.1", 11],
  ])("%s takes row %i", (name, row) => {
    expect(VENDOR_ROWS.indexOf(vendorRow(name)!) + 1).toBe(row);
  });

  it.each(["其他", "my-gpt-tune", "", "solo"])("%j matches no row", (name) => {
    expect(vendorRow(name)).toBeNull();
  });

  it("the letter badge: first character upper-cased, ? for nothing, a stable hue", () => {
    expect([letterOf("其他"), letterOf("abc"), letterOf("")]).toEqual(["其", "A", "?"]);
    expect(nameHue("")).toBe(0);
    expect(nameHue("ab")).toBe((97 * 31 + 98) % 360);
    // Whole code points: 其 U+5176, 他 U+4ED6; 𝔸 U+1D538 is one step, not two UTF-16 halves (that would give 171).
    expect([nameHue("其他"), nameHue("𝔸")]).toEqual([((0x5176 % 360) * 31 + 0x4ed6) % 360, 0x1d538 % 360]);
    expect([nameHue("其他"), nameHue("𝔸")]).toEqual([296, 240]);
  });
});

const entry = (id: string, vendor: string, extra: Partial<ModelEntry> = {}): ModelEntry =>
  ({ id, vendor, recommended: false, preferred: false, ...extra });

describe("model picker rules", () => {
  const models = [entry("a1", "A"), entry("b1", "B"), entry("b2", "B", { preferred: true }), entry("a2", "A"), entry("c1", "C")];
  it("vendors keep the order of their first entry; a tab picks the preferred entry, else the first", () => {
    expect(vendorsOf(models)).toEqual(["A", "B", "C"]);
    expect(tabChoice(models, "B")?.id).toBe("b2");
    expect(tabChoice(models, "A")?.id).toBe("a1");
    expect(tabChoice([], "A")).toBeUndefined();
  });

  it.each([
    [{ bridge: true, native: false }, "经本机转换使用，使用期间请保持 Vorn 运行"],
    [{ bridge: false, native: false }, "非 GPT 模型，推理强度最高为“高”"],
    [{ bridge: false, native: true }, null],
  ])("one-click hint for %j", (flags, hint) => {
    expect(modelHint(entry("m", "V", flags))).toBe(hint);
  });
});

describe("steps", () => {
  const steps = freshSteps([["key", "K"], ["verify", "V"], ["config", "C"]]);
  it("a failure marks the running step, else the first waiting one, and never a second step", () => {
    const running = applyStep(applyStep(steps, { step: "key", state: "done", note: "已复用" }), { step: "verify", state: "doing" });
    expect(markFailed(running).map((s) => s.state)).toEqual(["done", "fail", "pending"]);
    expect(markFailed(steps).map((s) => s.state)).toEqual(["fail", "pending", "pending"]);
    const native = applyStep(running, { step: "verify", state: "fail", note: "没有响应" });
    expect(markFailed(native)).toEqual(native);
    expect(applyStep(steps, { step: "other", state: "done" })).toEqual(steps);
    expect(applyStep(steps, { step: "key", state: "bogus" })).toEqual(steps);
  });
});

const snap = (codex: Partial<StateSnapshot["codex"]>, config: Partial<StateSnapshot["config"]>) =>
  ({ codex: { installed: true, running: false, needsRestart: false, ...codex }, config: { managed: false, model: null, ...config } }) as StateSnapshot;

describe("home rules", () => {
  it.each([
    [{ installed: false }, { managed: true, model: "m" }, "nocodex"],
    [{}, { managed: true, model: "" }, "unconfigured"],
    [{}, { managed: false, model: "m" }, "unconfigured"],
    [{}, { managed: true, model: "m" }, "ready"],
  ])("panel state of %j %j", (codex, config, expected) => {
    expect(panelState(snap(codex, config))).toBe(expected);
  });

  it("the first offer wins: local package, online package, mirror, then picking a file", () => {
    const pkg = { path: "p", name: "n", sizeBytes: 1, kind: "zip", source: "bundled" as const };
    const remote = { version: "1", file: "f", sizeBytes: 2 };
    const mirror = { label: "网盘", code: null };
    expect(installOffer([pkg], { codex: remote, mirror, codexIsNewer: false }).kind).toBe("local");
    expect(installOffer([], { codex: remote, mirror, codexIsNewer: false }).kind).toBe("remote");
    expect(installOffer([], { codex: null, mirror, codexIsNewer: false }).kind).toBe("mirror");
    expect(installOffer([], null).kind).toBe("pick");
  });

  it("the status row uses the configured model's status, else the overall one", () => {
    const report = {
      overallStatus: "degraded", overallLabel: "部分模型响应较慢",
      groups: [{ name: "g", models: [{ id: "m", status: "outage", label: "暂不可用", latencyMs: 1500 }] }],
    } as unknown as StatusReport;
    expect(statusRow(snap({}, { managed: true, model: "m" }), report)).toEqual({
      label: "模型状态", value: { tone: "red", text: "暂不可用", latencyMs: 1500 },
    });
    expect(statusRow(snap({}, { managed: true, model: "other" }), report)).toEqual({
      label: "服务状态", value: { tone: "amber", text: "部分模型响应较慢", latencyMs: null },
    });
    expect(statusRow(snap({}, { managed: false, model: "m" }), report).label).toBe("服务状态");
    expect(statusRow(snap({}, {}), null)).toEqual({ label: "服务状态", value: null });
  });
});

describe("install and set-up texts", () => {
  it.each([
    [{ received: 0, total: 0 }, 0],
    [{ received: 5, total: 10 }, 50],
    [{ received: 11, total: 10 }, 100],
    [{ received: 3, total: null }, 0],
  ])("download percent of %j", (p, percent) => {
    expect(downloadPercent(p)).toBe(percent);
  });

  it("the confirmation names the job and warns about a running Codex", () => {
    const remote = { kind: "remote" as const, remote: { version: "1", file: "f", sizeBytes: 1 } };
    const local = { kind: "local" as const, pkg: { path: "p", name: "n", sizeBytes: 1, kind: "zip", source: "picked" as const } };
    const idle = snap({}, {});
    const running = snap({ running: true }, {});
    expect(confirmFor(remote, idle, true)).toEqual({
      title: "重新安装 Codex？", text: "将先下载安装包并验证官方签名，验证通过后替换当前的 Codex。", confirmLabel: "重新安装",
    });
    expect(confirmFor(remote, idle, false).title).toBe("更新 Codex？");
    expect(confirmFor(local, running, false)).toEqual({
      title: "使用此安装包更新 Codex？",
      text: "将先验证安装包的官方签名，验证通过后替换当前的 Codex。安装时会退出正在运行的 Codex，进行中的对话将中断。",
      confirmLabel: "更新",
    });
  });

  it.each([
    [{ createdKey: true, backupDir: null, rebuilt: false, cliFound: false }, "未检测到 Claude Code，安装后即可使用。"],
    [{ createdKey: false, backupDir: "b", rebuilt: false, cliFound: true }, "原设置已备份。重新打开 Claude Code 后生效。"],
    [{ createdKey: false, backupDir: "b", rebuilt: true, cliFound: true }, "原设置文件无法读取，已备份并重建。重新打开 Claude Code 后生效。"],
  ])("Claude set-up done text for %j", (result, text) => {
    expect(claudeDoneText(result)).toBe(text);
  });
});
