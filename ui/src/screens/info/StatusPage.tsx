import { ExternalLink, RotateCw } from "lucide-react";
import { useMemo, useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { Segmented } from "../../components/controls";
import { VendorIcon } from "../../components/vendorIcon";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import { clockTime, recordTime, shortDuration, statusTone } from "../../components/format";
import type { StatusModel, StatusPoint, StatusReport } from "../../api/types";
import {
  groupCount, orderedGroups, parsedTime, shownGroups, summaryCount, uptimeText, type StatusFilter,
} from "./statusRules";

const FILTERS = [
  { value: "all", label: "全部模型" },
  { value: "attention", label: "需要关注" },
];

/** The shell owns the report, its error and its loads; the page holds only the filter. */
export function StatusPage({ report, error, loading, refresh }: {
  report: StatusReport | null;
  error: string | null;
  loading: boolean;
  refresh: () => void;
}) {
  const { state, toast } = useApp();
  const [filter, setFilter] = useState<StatusFilter>("all");
  const inUse = state.config.managed ? state.config.model : null;
  const groups = useMemo(() => (report ? orderedGroups(report, inUse) : []), [report, inUse]);
  const all = groups.flatMap((g) => g.models);
  const shown = shownGroups(groups, filter);
  const longest = all.reduce((n, m) => Math.max(n, (m.history ?? []).length), 0);
  const generated = parsedTime(report?.generatedAt);

  const openFull = () => api.openPage("status").catch((reason) => toast(normalizeError(reason).message, "error"));

  return (
    <section className="page page-wide" aria-label="服务状态">
      <div className="page-head">
        <h1 className="page-title">服务状态</h1>
        <div className="page-actions">
          <Button size="sm" variant="ghost" icon={<ExternalLink size={13} aria-hidden="true" />} onClick={openFull}>
            完整状态页
          </Button>
          <Button size="sm" icon={<RotateCw size={13} aria-hidden="true" />} busy={loading && report !== null} busyLabel="正在刷新…" onClick={refresh}>
            刷新
          </Button>
        </div>
      </div>
      {!report && error !== null ? (
        <div className="st-failed">
          <p role="alert" className="selectable">{error}</p>
          <Button size="sm" onClick={refresh}>重试</Button>
        </div>
      ) : !report ? (
        <div className="card st-card" aria-busy="true" aria-label="正在读取服务状态" role="status">
          {[38, 52, 44].map((width) => (
            <div key={width} className="st-row">
              <span className="st-dot" data-tone="idle" />
              <span className="skel" style={{ width: `${width}%` }} />
            </div>
          ))}
        </div>
      ) : (
        <>
          <div className="st-summary">
            <span className="st-dot" data-tone={statusTone(report.overallStatus)} />
            <b>{report.overallLabel}</b>
            {all.length > 0 && <span className="st-summary-count">{summaryCount(all)}</span>}
          </div>
          {all.length > 0 && (
            <div className="st-tools">
              <span className="st-hint">{longest > 0 ? `最近 ${longest} 次检测，左侧较早、右侧最新` : ""}</span>
              <div className="st-filter">
                <Segmented label="显示哪些模型" value={filter} options={FILTERS} onChange={(v) => setFilter(v as StatusFilter)} />
              </div>
            </div>
          )}
          {all.length === 0 ? (
            <p className="st-empty">暂无状态数据</p>
          ) : shown.length === 0 ? (
            <div className="card st-none">没有需要关注的模型</div>
          ) : (
            shown.map((group) => (
              <section key={group.key} className="st-group" aria-label={group.name}>
                <div className="st-group-head">
                  <h2>{group.name}</h2>
                  <span>{groupCount(group.models)}</span>
                </div>
                <ul className="card st-card">
                  {group.models.map((model, i) => (
                    <ModelRow key={`${model.id}#${i}`} model={model} inUse={model.id === inUse} />
                  ))}
                </ul>
              </section>
            ))
          )}
          <p className="st-foot">
            约每 30 分钟检测一次{generated !== null ? ` · 更新于 ${clockTime(generated)}` : ""}
          </p>
        </>
      )}
    </section>
  );
}

function ModelRow({ model, inUse }: { model: StatusModel; inUse: boolean }) {
  const history = model.history ?? [];
  return (
    <li className="st-model">
      <div className="st-row" data-tone={statusTone(model.status)}>
        <span className="st-dot" data-tone={statusTone(model.status)} />
        <VendorIcon name={model.id} size={15} />
        <span className="st-id mono selectable" title={model.id}>{model.id}</span>
        {inUse && <span className="tag">正在使用</span>}
        <span className="st-label">{model.label}</span>
        <span className="st-latency">{model.latencyMs === null || model.latencyMs === undefined ? "—" : shortDuration(model.latencyMs)}</span>
      </div>
      {history.length > 0 && <HistoryStrip points={history} uptime={model.uptime} />}
    </li>
  );
}

function pointTitle(point: StatusPoint): string {
  const at = parsedTime(point.checkedAt);
  const when = at === null ? "" : `${recordTime(Math.floor(at / 1000))} · `;
  const latency = point.latencyMs === null || point.latencyMs === undefined ? "" : ` · ${shortDuration(point.latencyMs)}`;
  return `${when}${point.label}${latency}`;
}

function HistoryStrip({ points, uptime }: { points: StatusPoint[]; uptime: number | null }) {
  const label = `最近 ${points.length} 次检测${uptime === null || uptime === undefined ? "" : `，可用率 ${uptimeText(uptime)}`}`;
  return (
    <div className="st-history">
      <div className="st-bars" role="img" aria-label={label}>
        {points.map((point, i) => (
          <span key={i} className="st-bar" data-tone={statusTone(point.status)} title={pointTitle(point)} />
        ))}
      </div>
      <span className="st-uptime">{uptimeText(uptime)}</span>
    </div>
  );
}
