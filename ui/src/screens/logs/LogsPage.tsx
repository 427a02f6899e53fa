import { ChevronRight, RefreshCw } from "lucide-react";
import { memo, useRef, useState, type ReactNode } from "react";
import type { LogRow } from "../../api/accountTypes";
import { Button } from "../../components/basics";
import { Segmented, Select } from "../../components/controls";
import { Modal } from "../../components/dialog";
import { ListFrame } from "../../components/ListFrame";
import { useApp } from "../../app/context";
import { elapsedSeconds, fullTime, msAsSeconds, recordTime } from "../../components/format";
import { ALL, RANGES, countText, showKeyColumn, type RangeId } from "./logRules";
import { useFilterChoices, useListedChoices, useLogPages } from "./useLogPages";

export function LogsPage() {
  const { state } = useApp();
  const account = state.account?.id ?? 0;
  const [range, setRange] = useState<RangeId>("today");
  const [model, setModel] = useState(ALL);
  const [keyName, setKeyName] = useState(ALL);
  const [opened, setOpened] = useState<LogRow | null>(null);
  const { modelChoices, keyChoices, addChoices } = useFilterChoices();
  const { data, error, refreshing, loadingMore, loadFirst, loadMore } = useLogPages(account, range, model, keyName, addChoices);
  useListedChoices(account, addChoices);
  const keyColumn = showKeyColumn(keyName, keyChoices.length);

  return (
    <section className="page logs-page" aria-labelledby="logs-title">
      <div className="page-head">
        <h1 className="page-title" id="logs-title">使用日志</h1>
        <div className="page-actions">
          <Button
            size="sm"
            icon={<RefreshCw size={13} strokeWidth={2} aria-hidden="true" />}
            busy={refreshing}
            busyLabel="正在刷新…"
            onClick={loadFirst}
          >
            刷新
          </Button>
        </div>
      </div>
      <div className="log-tools">
        <div className="log-range">
          <Segmented label="时间范围" value={range} options={RANGES} onChange={(v) => setRange(v as RangeId)} />
        </div>
        <Select
          label="模型"
          value={model}
          mono={model !== ALL}
          options={[{ value: ALL, label: "全部模型" }, ...modelChoices.map((m) => ({ value: m, label: m }))]}
          onChange={setModel}
        />
        <Select
          label="密钥"
          value={keyName}
          options={[{ value: ALL, label: "全部密钥" }, ...keyChoices.map((k) => ({ value: k, label: k }))]}
          onChange={setKeyName}
        />
      </div>
      <div className="mk-summary log-summary">
        <span>{data ? `共 ${countText(data.total)} 次请求` : ""}</span>
        <span>{data && data.total > 0 ? `合计 ${data.cost}` : ""}</span>
      </div>
      <ListFrame
        loading={!data && !error}
        error={data ? null : error}
        empty={data && data.rows.length === 0 ? "暂无使用记录" : null}
        retry={loadFirst}
      >
        {data && <LogTable rows={data.rows} keyColumn={keyColumn} onOpen={setOpened} />}
      </ListFrame>
      {data?.hasMore && (
        <div className="log-more">
          <Button size="sm" busy={loadingMore} busyLabel="正在加载…" onClick={loadMore}>加载更多</Button>
        </div>
      )}
      <LogDetail row={opened} onClose={() => setOpened(null)} />
    </section>
  );
}

const HEADS = ["时间", "模型", "Tokens", "耗时", "单价 / 百万", "费用"];

function LogTable({ rows, keyColumn, onOpen }: { rows: LogRow[]; keyColumn: boolean; onOpen: (row: LogRow) => void }) {
  return (
    <div className="log-table" role="table" aria-label="使用日志" aria-rowcount={rows.length + 1}>
      <div className="log-head" role="row">
        {HEADS.map((h) => (
          <span key={h} role="columnheader">{h}</span>
        ))}
      </div>
      <div role="rowgroup">
        {rows.map((row, i) => (
          <LogLine key={i} row={row} keyColumn={keyColumn} onOpen={onOpen} />
        ))}
      </div>
    </div>
  );
}

/** One row; memoised so that appending a page draws only the new rows. */
const LogLine = memo(function LogLine({ row, keyColumn, onOpen }: { row: LogRow; keyColumn: boolean; onOpen: (row: LogRow) => void }) {
  const who = keyColumn && row.keyName ? row.keyName : row.group || "—";
  const cache = [
    row.cacheTokens > 0 ? `缓存 ↓${countText(row.cacheTokens)}` : "",
    row.writeTokens > 0 ? `↑${countText(row.writeTokens)}` : "",
  ].filter(Boolean).join(" ");
  return (
    <div
      className="log-row"
      role="row"
      tabIndex={0}
      title="查看明细"
      onClick={() => onOpen(row)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen(row);
        }
      }}
    >
      <Cell main={recordTime(row.at)} sub={who} />
      <Cell main={<span className="mono">{row.model}</span>} title={row.model} sub={`${row.stream ? "流式" : "非流式"}${row.speed !== null ? ` · ${row.speed} t/s` : ""}`} />
      <Cell main={`${countText(row.inputTokens)} / ${countText(row.outputTokens)}`} sub={cache || "—"} />
      <Cell main={row.seconds > 0 ? elapsedSeconds(row.seconds) : "—"} sub={row.firstMs !== null ? `首字 ${msAsSeconds(row.firstMs)}` : "—"} />
      <Cell main={null} sub={row.summary || "—"} title={row.summary || undefined} />
      <span role="cell" className="log-cell log-cost">
        <span className="log-main num">{row.cost}<ChevronRight size={14} aria-hidden="true" /></span>
      </span>
    </div>
  );
});

function Cell({ main, sub, title }: { main: ReactNode; sub: string; title?: string }) {
  return (
    <span role="cell" className="log-cell" title={title}>
      {main !== null && <span className="log-main num">{main}</span>}
      <span className="log-sub">{sub}</span>
    </span>
  );
}

function LogDetail({ row, onClose }: { row: LogRow | null; onClose: () => void }) {
  const last = useRef<LogRow | null>(null);
  if (row) last.current = row;
  const drawn = row ?? last.current;
  const [first, ...rest] = drawn?.sections ?? [];
  const section = (s: LogRow["sections"][number], extra: { label: string; value: string }[] = []) => (
    <section key={s.title} className="log-sec">
      <h3>{s.title}</h3>
      <dl>
        {[...extra, ...s.rows].map((r, i) => (
          <div key={i} className="log-kv">
            <dt>{r.label}</dt>
            <dd className="selectable" data-strong={r.label === "总费用" || undefined}>{r.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
  return (
    <Modal
      open={row !== null}
      onOpenChange={(open) => !open && onClose()}
      title="日志详情"
      width={680}
      className="dlg log-detail"
      footer={<Button variant="solid" onClick={onClose}>关闭</Button>}
    >
      {drawn && (
        <div className="log-detail-body">
          <div>{first && section(first, [{ label: "时间", value: fullTime(drawn.at) }])}</div>
          <div>{rest.map((s) => section(s))}</div>
        </div>
      )}
    </Modal>
  );
}
