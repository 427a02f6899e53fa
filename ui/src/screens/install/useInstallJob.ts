import { useEffect, useRef, useState } from "react";
import { api, onDownloadProgress, onInstallProgress } from "../../api/client";
import { normalizeError } from "../../api/errors";
import type { DownloadProgress, InstallJob } from "../../api/types";
import { useApp } from "../../app/context";
import { fileSize } from "../../components/format";
import { applyStep, freshSteps, markFailed, type Step } from "../../components/steps";

const INSTALL_STEPS = [
  ["unpack", "解压安装包"],
  ["verify", "验证官方签名"],
  ["install", "安装"],
] as const;
const DOWNLOAD_STEP = ["download", "下载安装包"] as const;

export type Outcome = "running" | "failed" | "done";
export type Stage = "download" | "install";

/**
 * Runs one install job once the dialog shows it: downloads first when the package is remote, follows the
 * progress events only while the job runs, and closes the dialog when a cancel ends the download.
 */
export function useInstallJob(job: InstallJob, onClose: () => void) {
  const { setState, toast } = useApp();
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

  return { steps, outcome, stage, progress, error, setError, version, cancelling, runJob, cancel };
}
