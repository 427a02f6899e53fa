import { useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { Modal } from "../../components/dialog";
import { StepList, type Step } from "../../components/steps";
import { normalizeError } from "../../api/errors";
import type { ClaudeSetupResult, ClaudeStatus } from "../../api/types";
import { GroupModelFields } from "../oneclick/GroupModelFields";
import { useGroupModels } from "../oneclick/useGroupModels";

type Phase = "form" | "running" | "done" | "failed";
const TITLES: Record<Phase, string> = { form: "一键配置 Claude Code", running: "正在配置", done: "配置完成", failed: "配置未完成" };

export function claudeDoneText(result: ClaudeSetupResult): string {
  const backup = result.rebuilt ? "原设置文件无法读取，已备份并重建。" : result.backupDir ? "原设置已备份。" : "";
  return backup + (result.cliFound ? "重新打开 Claude Code 后生效。" : "未检测到 Claude Code，安装后即可使用。");
}

export function ClaudeSetupDialog({ open, onOpenChange, status, onDone }: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  status: ClaudeStatus | null;
  onDone: () => void;
}) {
  const [phase, setPhase] = useState<Phase>("form");
  const close = (next: boolean) => {
    if (next || phase === "running") return;
    onOpenChange(false);
    setTimeout(() => setPhase("form"), 250);
  };
  return (
    <Modal open={open} onOpenChange={close} title={TITLES[phase]} locked={phase === "running"} width={440} className="claude-setup">
      {open && <Body phase={phase} setPhase={setPhase} status={status} onDone={onDone} onClose={() => close(false)} />}
    </Modal>
  );
}

function Body({ phase, setPhase, status, onDone, onClose }: {
  phase: Phase;
  setPhase: (phase: Phase) => void;
  status: ClaudeStatus | null;
  onDone: () => void;
  onClose: () => void;
}) {
  // Defaults come from the status as it was when the dialog opened.
  const [initial] = useState(status);
  const gm = useGroupModels({
    loadModels: (group) => api.claudeModels(group),
    defaultGroup: (groups) =>
      initial?.group && groups.some((g) => g.name === initial.group) ? initial.group : groups[0]?.name ?? null,
    defaultModel: (models) =>
      (initial?.model && models.find((m) => m.id === initial.model)?.id) ||
      (models.find((m) => m.recommended) ?? models[0])?.id ||
      null,
    clearModelOnGroupChange: false,
  });
  const [result, setResult] = useState<ClaudeSetupResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const entry = gm.models?.find((m) => m.id === gm.model);
  const ready = !!gm.group && !!entry;

  const runSetup = async () => {
    if (!gm.group || !gm.model) return;
    setPhase("running");
    setError(null);
    try {
      const done = await api.claudeSetup(gm.group, gm.model);
      setResult(done);
      setPhase("done");
      onDone();
    } catch (reason) {
      setError(normalizeError(reason).message);
      setPhase("failed");
    }
  };

  if (phase === "form") {
    return (
      <>
        <GroupModelFields
          gm={gm}
          ids={{ group: "claude-group", model: "claude-model" }}
          modelLabel="默认模型"
          hint={entry && entry.native === false ? "非 Claude 模型，由 Vorn 转换后使用" : null}
        />
        <div className="dialog-foot">
          <Button variant="ghost" onClick={onClose}>取消</Button>
          <Button variant="solid" disabled={!ready} onClick={() => void runSetup()}>保存并配置</Button>
        </div>
      </>
    );
  }
  const step: Step = {
    key: "write",
    label: "写入 Claude Code 配置",
    state: phase === "running" ? "doing" : phase === "done" ? "done" : "fail",
    note: result ? (result.createdKey ? "密钥已创建" : "密钥已复用") : null,
  };
  return (
    <>
      <StepList steps={[step]} />
      {phase === "failed" && error && <p className="steps-error selectable" role="alert">{error}</p>}
      {phase === "done" && result && <p className="dialog-text">{claudeDoneText(result)}</p>}
      <div className="dialog-foot">
        {phase === "failed" ? (
          <>
            <Button variant="ghost" onClick={() => setPhase("form")}>返回修改</Button>
            <Button variant="solid" onClick={() => void runSetup()}>重试</Button>
          </>
        ) : (
          <Button variant="solid" disabled={phase === "running"} onClick={onClose}>完成</Button>
        )}
      </div>
    </>
  );
}
