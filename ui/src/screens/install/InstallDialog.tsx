import { useEffect, useRef, useState } from "react";
import { Button, Spinner } from "../../components/basics";
import { Modal } from "../../components/dialog";
import { StepList } from "../../components/steps";
import { useApp } from "../../app/context";
import { useLaunchCodex } from "../useLaunchCodex";
import { normalizeError } from "../../api/errors";
import { fileSize } from "../../components/format";
import type { DownloadProgress, InstallJob, Mirror } from "../../api/types";
import { openMirror } from "../home/mirror";
import { useInstallJob } from "./useInstallJob";

export function jobIdentity(job: InstallJob): string {
  return job.kind === "local" ? job.pkg.path : `remote:${job.remote.file}`;
}

/** Whole percent of a download, at most 100; 0 while the size is unknown or 0. */
export function downloadPercent(p: DownloadProgress | null): number {
  if (!p || !p.total || p.total <= 0) return 0;
  return Math.min(100, Math.floor((p.received * 100) / p.total));
}

export function InstallDialog({ job, mirror, onClose, onOneClick }: {
  job: InstallJob | null;
  mirror: Mirror | null;
  onClose: () => void;
  onOneClick: () => void;
}) {
  const [locked, setLocked] = useState(false);
  const [title, setTitle] = useState("");
  return (
    <Modal
      open={job !== null}
      onOpenChange={(next) => !next && !locked && onClose()}
      title={title}
      locked={locked}
      width={460}
      className="install-dialog"
    >
      {job && (
        <Body
          key={jobIdentity(job)}
          job={job}
          mirror={mirror}
          onClose={onClose}
          onOneClick={onOneClick}
          onLocked={setLocked}
          onTitle={setTitle}
        />
      )}
    </Modal>
  );
}

function Body({ job, mirror, onClose, onOneClick, onLocked, onTitle }: {
  job: InstallJob;
  mirror: Mirror | null;
  onClose: () => void;
  onOneClick: () => void;
  onLocked: (locked: boolean) => void;
  onTitle: (title: string) => void;
}) {
  const { state, toast } = useApp();
  const { steps, outcome, stage, progress, error, setError, version, cancelling, runJob, cancel } = useInstallJob(job, onClose);
  const primary = useRef<HTMLButtonElement>(null);

  const configured = state.config.managed && !!state.config.model;
  const { launching, launch: launchWith } = useLaunchCodex(onClose, setError);
  const launch = () => launchWith(false);

  const useMirror = () => {
    if (!mirror) return;
    openMirror(mirror).then(
      (text) => toast(text, "ok"),
      (reason) => toast(normalizeError(reason).message, "error"),
    );
    onClose();
  };

  const title =
    outcome === "done" ? "Codex 已安装"
      : outcome === "failed" ? (stage === "download" ? "下载未完成" : "安装未完成")
        : stage === "download" ? "正在下载 Codex" : "正在安装 Codex";
  useEffect(() => onTitle(title), [title, onTitle]);
  useEffect(() => onLocked(outcome === "running"), [outcome, onLocked]);
  useEffect(() => () => onLocked(false), [onLocked]);
  useEffect(() => {
    if (outcome === "done") primary.current?.focus();
  }, [outcome]);

  const size = job.kind === "local" ? job.pkg.sizeBytes : job.remote.sizeBytes;
  const percent = downloadPercent(progress);
  const downloading = outcome === "running" && stage === "download";

  return (
    <>
      <p className="dlg-sub">
        {job.kind === "local" ? <span className="mono">{job.pkg.name}</span> : `Codex ${job.remote.version}`}
        {size > 0 && (
          <>
            <span className="sep"> · </span>
            {fileSize(size)}
          </>
        )}
        {job.kind === "local" && version && (
          <>
            <span className="sep"> · </span>
            版本 {version}
          </>
        )}
      </p>
      <StepList
        steps={steps}
        detail={(step) =>
          step.key === "download" && step.state === "doing" ? (
            <span className="step-progress">
              {progress && (
                <span className="step-note num">
                  {percent}% · {fileSize(progress.received)} / {fileSize(progress.total ?? 0)}
                </span>
              )}
              <span className="progress" role="progressbar" aria-label="下载进度" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <span className="progress-fill" style={{ width: `${percent}%` }} />
              </span>
            </span>
          ) : undefined
        }
      />
      {downloading && <p className="dlg-hint">可随时取消，支持断点续传。</p>}
      {outcome === "running" && stage === "install" && <p className="dlg-hint">解压与验证约需一至两分钟，请勿关闭。</p>}
      {error && <p className="steps-error selectable" role="alert">{error}</p>}
      <div className="dialog-foot">
        {outcome === "failed" ? (
          <>
            {stage === "download" && mirror && (
              <Button variant="ghost" className="dlg-foot-left" onClick={useMirror}>改用{mirror.label}</Button>
            )}
            <Button variant="ghost" onClick={onClose}>关闭</Button>
            <Button variant="solid" onClick={() => void runJob()}>重试</Button>
          </>
        ) : downloading ? (
          <Button variant="ghost" disabled={cancelling} onClick={() => void cancel()}>
            {cancelling ? (
              <>
                <Spinner size={14} />
                正在取消…
              </>
            ) : (
              "取消下载"
            )}
          </Button>
        ) : outcome === "running" ? (
          <Button variant="solid" disabled>完成</Button>
        ) : (
          <>
            <Button variant="ghost" disabled={launching} onClick={onClose}>完成</Button>
            {configured ? (
              <Button ref={primary} variant="solid" busy={launching} busyLabel="正在启动…" onClick={() => void launch()}>
                启动 Codex
              </Button>
            ) : (
              <Button
                ref={primary}
                variant="solid"
                onClick={() => {
                  onClose();
                  onOneClick();
                }}
              >
                一键配置
              </Button>
            )}
          </>
        )}
      </div>
    </>
  );
}
