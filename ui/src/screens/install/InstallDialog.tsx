import { useEffect, useRef, useState } from "react";
import { api, onDownloadProgress, onInstallProgress } from "../../api/client";
import { Button, Spinner } from "../../components/basics";
import { Modal } from "../../components/dialog";
import { applyStep, freshSteps, markFailed, StepList, type Step } from "../../components/steps";
import { useApp } from "../../app/context";
import { useLaunchCodex } from "../useLaunchCodex";
import { normalizeError } from "../../api/errors";
import { fileSize } from "../../components/format";
import type { DownloadProgress, InstallJob, Mirror } from "../../api/types";
import { openMirror } from "../home/mirror";

const INSTALL_STEPS = [
  ["unpack", "解压安装包"],
  ["verify", "验证官方签名"],
  ["install", "安装"],
] as const;
const DOWNLOAD_STEP = ["download", "下载安装包"] as const;

export function jobIdentity(job: InstallJob): string {
  return job.kind === "local" ? job.pkg.path : `remote:${job.remote.file}`;
}

/** Whole percent of a download, at most 100; 0 while the size is unknown or 0. */
export function downloadPercent(p: DownloadProgress | null): number {
  if (!p || !p.total || p.total <= 0) return 0;
  return Math.min(100, Math.floor((p.received * 100) / p.total));
}

type Outcome = "running" | "failed" | "done";
type Stage = "download" | "install";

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
  const { state, setState, toast } = useApp();
  const remote = job.kind === "remote";
  const labels = remote ? [DOWNLOAD_STEP, ...INSTALL_STEPS] : INSTALL_STEPS;
  const [steps, setSteps] = useState<Step[]>(() => freshSteps(labels));
  const [outcome, setOutcome] = useState<Outcome>("running");
  const [stage, setStage] = useState<Stage>(remote ? "download" : "install");
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const active = useRef(false);
  const cancelRequested = useRef(false);
  const primary = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const stopInstall = onInstallProgress((p) => {
      if (active.current) setSteps((s) => applyStep(s, p));
    });
    const stopDownload = onDownloadProgress((p) => {
      if (active.current) setProgress(p);
    });
    return () => {
      stopInstall();
      stopDownload();
    };
  }, []);

  const fail = (reason: unknown) => {
    active.current = false;
    setSteps((s) => markFailed(s));
    setError(normalizeError(reason).message);
    setOutcome("failed");
  };

  const runJob = async () => {
    if (active.current) return;
    active.current = true;
    setSteps(freshSteps(labels));
    setError(null);
    setCancelling(false);
    cancelRequested.current = false;
    setProgress(null);
    setOutcome("running");
    let path: string;
    if (job.kind === "remote") {
      setStage("download");
      setSteps((s) => applyStep(s, { step: "download", state: "doing" }));
      try {
        const pkg = await api.downloadCodex();
        if (cancelRequested.current) {
          // The cancel came after the download had finished: keep the file, install nothing.
          active.current = false;
          toast("已取消，安装包已下载完成，下次可直接安装", "ok");
          onClose();
          return;
        }
        path = pkg.path;
        setSteps((s) => applyStep(s, { step: "download", state: "done", note: fileSize(pkg.sizeBytes) }));
      } catch (reason) {
        if (normalizeError(reason).code === "cancelled") {
          active.current = false;
          toast("已取消下载，下次将从断点继续", "ok");
          onClose();
          return;
        }
        fail(reason);
        return;
      }
    } else {
      path = job.pkg.path;
    }
    setStage("install");
    try {
      const result = await api.installCodex(path);
      active.current = false;
      setVersion(result.version);
      setSteps((s) => s.map((step) => (step.key === "download" ? step : { ...step, state: "done" })));
      api.getState().then(setState, () => undefined);
      setOutcome("done");
    } catch (reason) {
      fail(reason);
    }
  };

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runJob();
  });

  const cancel = async () => {
    setCancelling(true);
    cancelRequested.current = true;
    try {
      await api.cancelDownload();
    } catch {
      setCancelling(false);
      cancelRequested.current = false;
    }
  };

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
