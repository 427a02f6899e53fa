import { useEffect, useRef, useState } from "react";
import { api, onProvisionProgress } from "../../api/client";
import { Button } from "../../components/basics";
import { Segmented, Switch } from "../../components/controls";
import { Modal } from "../../components/dialog";
import { allDone, applyStep, freshSteps, markFailed, StepList, type Step } from "../../components/steps";
import { useApp } from "../../app/context";
import { useLaunchCodex } from "../useLaunchCodex";
import { normalizeError } from "../../api/errors";
import { EFFORT_OPTIONS } from "../../components/format";
import type { Effort, ModelEntry } from "../../api/types";
import { needsRestart } from "../home/homeRules";
import { GroupModelFields } from "./GroupModelFields";
import { useGroupModels } from "./useGroupModels";
import { startView } from "../../app/startView";

type Phase = "form" | "running" | "done" | "failed";
const TITLES: Record<Phase, string> = { form: "一键配置", running: "正在配置", done: "配置完成", failed: "配置未完成" };
export const PROVISION_STEPS = [
  ["key", "创建专用密钥"],
  ["verify", "验证线路和模型"],
  ["config", "备份并写入 Codex 配置"],
] as const;


export function modelHint(entry: ModelEntry | undefined): string | null {
  if (!entry) return null;
  if (entry.bridge) return "经本机转换使用，使用期间请保持 Vorn 运行";
  if (entry.native === false) return "非 GPT 模型，推理强度最高为“高”";
  return null;
}

export function OneClickDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { toast } = useApp();
  const [phase, setPhase] = useState<Phase>("form");
  useEffect(() => {
    if (open) setPhase("form");
  }, [open]);
  const close = () => {
    if (phase === "running") return;
    onOpenChange(false);
    if (phase === "done") toast("配置完成", "ok");
  };
  return (
    <Modal
      open={open}
      onOpenChange={(next) => !next && close()}
      title={TITLES[phase]}
      locked={phase === "running"}
      width={460}
      className="oneclick"
    >
      {open && <Body phase={phase} setPhase={setPhase} onClose={close} />}
    </Modal>
  );
}

function Body({ phase, setPhase, onClose }: { phase: Phase; setPhase: (p: Phase) => void; onClose: () => void }) {
  const { state, setState } = useApp();
  // The saved choices are read once, when the dialog opens.
  const [saved] = useState(state.prefs);
  const gm = useGroupModels({
    loadModels: (group) => api.listModels(group),
    defaultGroup: (groups) => (groups.find((g) => g.name === saved.group) ?? groups[0])?.name ?? null,
    defaultModel: (models) =>
      (models.find((m) => m.id === saved.model) ?? models.find((m) => m.recommended) ?? models[0])?.id ?? null,
    clearModelOnGroupChange: true,
  });
  const [effort, setEffort] = useState<Effort>(saved.effort ?? "medium");
  const [chinese, setChinese] = useState(saved.chinese);
  const [steps, setSteps] = useState<Step[]>(() => freshSteps(PROVISION_STEPS));
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const launchButton = useRef<HTMLButtonElement>(null);
  const entry = gm.models?.find((m) => m.id === gm.model);
  const ready = !!gm.group && !!entry;

  useEffect(
    () =>
      onProvisionProgress((p) => {
        // A late "doing" must not turn a finished step back into a running one.
        if (p.state === "doing" && !running.current) return;
        setSteps((s) => applyStep(s, p));
      }),
    [],
  );

  const start = async () => {
    if (!gm.group || !gm.model || running.current) return;
    setSteps(freshSteps(PROVISION_STEPS));
    setError(null);
    setPhase("running");
    running.current = true;
    try {
      await api.oneClick({ group: gm.group, model: gm.model, effort, chinese });
      running.current = false;
      setSteps((s) => allDone(s));
      api.getState().then(setState, () => undefined);
      setPhase("done");
    } catch (reason) {
      running.current = false;
      setSteps((s) => markFailed(s, true));
      setError(normalizeError(reason).message);
      setPhase("failed");
    }
  };

  // Preview only: run once as soon as a group and a model are chosen.
  const autoRan = useRef(false);
  useEffect(() => {
    if (startView().oneClick === "run" && ready && !autoRan.current) {
      autoRan.current = true;
      void start();
    }
  });

  useEffect(() => {
    if (phase === "done") launchButton.current?.focus();
  }, [phase]);

  const restart = needsRestart(state);
  const { launching, launch: launchWith } = useLaunchCodex(onClose, setError);
  const launch = () => launchWith(restart);

  if (phase === "form") {
    return (
      <>
        <GroupModelFields
          gm={gm}
          ids={{ group: "oneclick-group", model: "oneclick-model" }}
          modelLabel="模型"
          hint={modelHint(entry)}
          openList={startView().oneClick === "model-list"}
        />
        <div className="form-field">
          <span className="form-label" id="oneclick-effort">推理强度</span>
          <Segmented label="推理强度" value={effort} options={[...EFFORT_OPTIONS]} onChange={(v) => setEffort(v as Effort)} />
        </div>
        <div className="form-switch">
          <label htmlFor="oneclick-chinese">Codex 界面使用中文</label>
          <Switch id="oneclick-chinese" label="Codex 界面使用中文" checked={chinese} onChange={setChinese} />
        </div>
        <div className="dialog-foot">
          <Button variant="ghost" onClick={onClose}>取消</Button>
          <Button variant="solid" disabled={!ready} onClick={() => void start()}>保存并配置</Button>
        </div>
      </>
    );
  }

  return (
    <>
      <StepList steps={steps} />
      {error && <p className="steps-error selectable" role="alert">{error}</p>}
      {phase === "done" && !error && state.config.viaBridge && (
        <p className="dialog-text">已启用本机转换，关闭窗口后 Vorn 将在后台运行。</p>
      )}
      {phase === "done" && !error && restart && (
        <p className="dialog-text">Codex 正在运行，重启后新配置生效，进行中的对话将中断。</p>
      )}
      <div className="dialog-foot">
        {phase === "failed" ? (
          <>
            <Button variant="ghost" onClick={() => setPhase("form")}>返回修改</Button>
            <Button variant="solid" onClick={() => void start()}>重试</Button>
          </>
        ) : phase === "done" && state.codex.installed ? (
          <>
            <Button variant="ghost" disabled={launching} onClick={onClose}>完成</Button>
            <Button
              ref={launchButton}
              variant="solid"
              busy={launching}
              busyLabel={restart ? "正在重启…" : "正在启动…"}
              onClick={() => void launch()}
            >
              {restart ? "重启 Codex" : "启动 Codex"}
            </Button>
          </>
        ) : (
          <Button ref={launchButton} variant="solid" disabled={phase === "running"} onClick={onClose}>完成</Button>
        )}
      </div>
    </>
  );
}
