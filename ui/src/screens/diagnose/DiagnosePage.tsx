import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { Button, StatusMark } from "../../components/basics";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import type { DiagnoseItem } from "../../api/types";
import { startView } from "../../app/startView";

export const REVEAL_STEP_MS = 140;

export function needingAttention(items: readonly DiagnoseItem[]): number {
  return items.filter((i) => i.status === "fail" || i.status === "warn").length;
}

export function DiagnosePage({ onOneClick }: { onOneClick: () => void }) {
  const { state, toast } = useApp();
  const [items, setItems] = useState<DiagnoseItem[] | null>(null);
  const [shown, setShown] = useState(0);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const busy = useRef(false);
  const alive = useRef(true);

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(
    () => () => {
      alive.current = false;
      stopTimer();
    },
    [],
  );

  const start = async () => {
    if (busy.current) return;
    busy.current = true;
    stopTimer();
    setRunning(true);
    setError(null);
    setItems(null);
    setShown(0);
    const finish = () => {
      busy.current = false;
      setRunning(false);
    };
    try {
      const list = await api.diagnose();
      if (!alive.current) return;
      setItems(list);
      if (list.length === 0) {
        finish();
        return;
      }
      let count = 0;
      timer.current = setInterval(() => {
        count += 1;
        setShown(count);
        if (count >= list.length) {
          stopTimer();
          finish();
        }
      }, REVEAL_STEP_MS);
    } catch (reason) {
      if (!alive.current) return;
      setError(normalizeError(reason).message);
      finish();
    }
  };

  // Preview only: run once when the page is shown.
  const autoRan = useRef(false);
  useEffect(() => {
    if (startView().open === "diagnose" && !autoRan.current) {
      autoRan.current = true;
      void start();
    }
  });

  const openLogs = () => api.openLogs().catch((reason) => toast(normalizeError(reason).message, "error"));
  const finished = items !== null && !running && items.length > 0;
  const attention = items ? needingAttention(items) : 0;
  const hasResult = items !== null && items.length > 0;

  return (
    <section className="page diagnose" aria-label="诊断与修复">
      <div className="page-head">
        <h1 className="page-title">诊断与修复</h1>
        <div className="page-actions">
          <Button variant="ghost" onClick={() => void openLogs()}>查看日志</Button>
          <Button variant="solid" busy={running} busyLabel="正在诊断…" onClick={() => void start()}>
            {hasResult ? "重新诊断" : "开始诊断"}
          </Button>
        </div>
      </div>
      {error ? (
        <div className="empty">
          <p className="error-text selectable" role="alert">{error}</p>
        </div>
      ) : items === null ? (
        <div className="empty">{running ? "" : "检查网络、账号、密钥和 Codex 配置"}</div>
      ) : (
        <>
          <ul className="card diag-list" aria-live="polite" hidden={items.length === 0}>
            {items.slice(0, shown).map((item) => (
              <li key={item.key} className="diag">
                <StatusMark kind={item.status} quiet={item.status === "ok"} />
                <span className="diag-text">
                  <span className="diag-title">{item.title}</span>
                  {item.detail && <span className="diag-detail selectable">{item.detail}</span>}
                </span>
              </li>
            ))}
          </ul>
          {finished && (
            <div className="diag-foot">
              <span>{attention === 0 ? "全部通过" : `${attention} 项需要处理`}</span>
              {attention > 0 && state.codex.installed && (
                <Button size="sm" onClick={onOneClick}>一键配置</Button>
              )}
            </div>
          )}
        </>
      )}
    </section>
  );
}
