import { useEffect, useRef, useState } from "react";
import { api, onUpdateProgress } from "../../api/client";
import { Button } from "../../components/basics";
import { Modal } from "../../components/dialog";
import { normalizeError } from "../../api/errors";
import { updatePercent, updateStatusLine } from "../../components/format";
import type { UpdateInfo, UpdateProgress } from "../../api/types";

type Step = "ask" | "running" | "failed";

export function UpdateDialog({ update, open, onOpenChange, autoStart = false }: {
  update: UpdateInfo | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Preview only: start installing as soon as the dialog shows. */
  autoStart?: boolean;
}) {
  const [step, setStep] = useState<Step>("ask");
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const autoStarted = useRef(false);
  const shown = open && update !== null;

  useEffect(
    () =>
      onUpdateProgress((p) => {
        if (running.current) setProgress(p);
      }),
    [],
  );

  const install = async () => {
    if (running.current) return;
    running.current = true;
    setError(null);
    setProgress(null);
    setStep("running");
    try {
      await api.installUpdate();
    } catch (reason) {
      setError(normalizeError(reason).message);
      setStep("failed");
    } finally {
      running.current = false;
    }
  };

  useEffect(() => {
    if (!shown || running.current) return;
    setStep("ask");
    setError(null);
    setProgress(null);
    if (autoStart && !autoStarted.current) {
      autoStarted.current = true;
      void install();
    }
    // install reads only refs and stable setters, so the opening alone decides.
  }, [shown]);

  const percent = updatePercent(progress);
  const title = step === "failed" ? "更新未完成" : step === "running" ? "正在更新" : "发现新版本";
  const close = () => onOpenChange(false);

  return (
    <Modal
      open={shown}
      onOpenChange={onOpenChange}
      title={title}
      locked={step === "running"}
      className="update-dialog"
      footer={
        step === "ask" ? (
          <>
            <Button variant="ghost" onClick={close}>暂不更新</Button>
            <Button variant="solid" onClick={() => void install()}>现在更新</Button>
          </>
        ) : step === "running" ? (
          <Button variant="solid" disabled>请稍候</Button>
        ) : (
          <>
            <Button variant="ghost" onClick={close}>关闭</Button>
            <Button variant="solid" onClick={() => void install()}>重试</Button>
          </>
        )
      }
    >
      {update && (
        <p className="update-versions">
          Vorn <span className="num">{update.current}</span> <span aria-hidden="true">→</span>{" "}
          <span className="num">{update.version}</span>
        </p>
      )}
      {step === "ask" && update?.notes && <div className="update-notes selectable">{update.notes}</div>}
      {step === "running" && (
        <div className="update-progress">
          <div
            className="progress"
            role="progressbar"
            aria-label="更新进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <div className="progress-fill" style={{ width: `${percent}%` }} />
          </div>
          <p className="update-status" aria-live="polite">{updateStatusLine(progress)}</p>
        </div>
      )}
      {error && <p className="update-error selectable" role="alert">{error}</p>}
    </Modal>
  );
}
