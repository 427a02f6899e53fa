import { useEffect, useRef } from "react";
import { api } from "../../api/client";
import type { InstallJob, Mirror, ReleaseInfo } from "../../api/types";
import { useApp } from "../../app/context";
import { startView } from "../../app/startView";
import { copyText } from "../../components/clipboard";
import type { useBusy } from "../../components/useBusy";
import type { panelState } from "./homeRules";
import { openMirror } from "./mirror";

/**
 * The Codex panel's buttons: each runs under the panel's one busy guard and reports by toast. A launch the
 * start view asks for runs once, when the panel first shows Codex ready.
 */
export function useCodexActions({ run, restart, kind, remote, mirror, onInstall, setMirrorOpened }: {
  run: ReturnType<typeof useBusy>["run"];
  restart: boolean;
  kind: ReturnType<typeof panelState>;
  remote: ReleaseInfo["codex"];
  mirror: Mirror | null;
  onInstall: (job: InstallJob) => void;
  setMirrorOpened: (opened: boolean) => void;
}) {
  const { setState, toast } = useApp();
  const launch = () =>
    run("launch", async () => {
      const result = await api.launchCodex(restart);
      toast(result.message, result.started ? "ok" : "error");
    });

  // Preview only: start Codex once when the panel is first shown.
  const autoLaunched = useRef(false);
  useEffect(() => {
    if (startView().open === "launch" && kind === "ready" && !autoLaunched.current) {
      autoLaunched.current = true;
      void launch();
    }
  });

  const chooseApp = () => run("choose", async () => setState(await api.chooseCodexApp()));
  const recheck = () =>
    run("recheck", async () => {
      const next = await api.refreshAccount();
      setState(next);
      if (!next.codex.installed) toast("未找到 Codex。如已安装，请手动选择位置", "error");
    });
  const pick = () =>
    run("pick", async () => {
      const chosen = await api.chooseCodexPackage();
      if (chosen) onInstall({ kind: "local", pkg: chosen });
    });
  const officialSite = () => run("codexDownload", () => api.openPage("codexDownload"));
  const mirrorDownload = () => {
    if (!mirror) return;
    const opening = openMirror(mirror);
    void run("mirror", async () => {
      toast(await opening, "ok");
      if (!remote) setMirrorOpened(true);
    });
    opening.catch(() => undefined); // the guard shows the failure; a guard already running drops it
  };
  const copyCode = async () => {
    if (!mirror?.code) return;
    if (await copyText(mirror.code)) toast("提取码已复制", "ok");
    else toast("复制失败，请手动复制", "error");
  };

  return { launch, chooseApp, recheck, pick, officialSite, mirrorDownload, copyCode };
}
