import { ChevronRight, RotateCw, Search } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { Select } from "../../components/controls";
import { VendorIcon } from "../../components/vendorIcon";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import { priceText } from "../../components/format";
import { pageCache } from "../../components/pageCache";
import type { MarketAnswer, MarketModel } from "../../api/infoTypes";
import {
  ALL_GROUPS, billingText, marketRows, ratioNote, tierLabels, type MarketRow,
} from "./marketRules";

// The last answer outlives the page, so coming back shows it at once while it reloads.
const kept = pageCache<MarketAnswer>();

const COLUMNS = ["输入", "输出", "缓存命中", "缓存创建"] as const;

export function MarketPage() {
  const { state } = useApp();
  const accountId = state.account?.id ?? 0;
  const [answer, setAnswer] = useState<MarketAnswer | null>(() => kept.get(accountId));
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState(ALL_GROUPS);
  const [vendor, setVendor] = useState("");
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());

  const load = useCallback(() => {
    let current = true;
    setLoading(true);
    api.market().then(
      (result) => {
        if (!current) return;
        kept.put(result, accountId);
        setAnswer(result);
        setError(null);
      },
      (reason) => current && setError(normalizeError(reason).message),
    ).finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [accountId]);

  useEffect(() => {
    setAnswer(kept.get(accountId));
    return load();
  }, [accountId, load]);

  const inUse = state.config.managed ? state.config.model : null;
  const configuredGroup = state.config.managed ? state.config.group : null;
  const tokens = answer?.currency?.tokens === true;
  const symbol = tokens ? "$" : answer?.currency?.symbol ?? "$";
  const rate = tokens ? 1 : answer?.currency?.rate ?? 1;
  const groups = answer?.groups ?? [];
  const chosenGroup = groups.some((g) => g.name === group) ? group : ALL_GROUPS;
  const vendors = answer ? marketRows(answer, chosenGroup, search) : [];
  const total = vendors.reduce((n, v) => n + v.rows.length, 0);
  const chosenVendor = vendors.some((v) => v.name === vendor) ? vendor : "";
  const shown = chosenVendor ? vendors.filter((v) => v.name === chosenVendor) : vendors;
  const shownCount = shown.reduce((n, v) => n + v.rows.length, 0);
  const modelCount = answer?.modelCount ?? 0;
  const toggle = (id: string) =>
    setOpen((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <section className="page page-wide mk-page" aria-label="模型广场">
      <div className="page-head">
        <h1 className="page-title">模型广场</h1>
        <div className="page-actions">
          <Button size="sm" icon={<RotateCw size={13} aria-hidden="true" />} busy={loading && answer !== null} busyLabel="正在刷新…" onClick={load}>
            刷新
          </Button>
        </div>
      </div>
      {!answer && error !== null ? (
        <div className="st-failed">
          <p role="alert" className="selectable">{error}</p>
          <Button size="sm" onClick={load}>重试</Button>
        </div>
      ) : !answer ? (
        <div className="card list-frame" aria-busy="true" aria-label="正在读取模型和价格" role="status">
          {[36, 48, 42, 30].map((w) => (
            <span key={w} className="skel" style={{ width: `${w}%` }} />
          ))}
        </div>
      ) : (
        <>
          <div className="mk-tools">
            <label className="mk-search">
              <Search size={14} aria-hidden="true" />
              <input type="search" placeholder="搜索模型" aria-label="搜索模型" value={search} spellCheck={false} onChange={(e) => setSearch(e.target.value)} />
            </label>
            <div className="mk-group">
              <Select
                label="计价分组"
                value={chosenGroup}
                onChange={setGroup}
                options={[
                  { value: ALL_GROUPS, label: "全部分组", hint: "按最低价" },
                  ...groups.map((g) => ({ value: g.name, label: g.name, hint: ratioNote(g.ratio) })),
                ]}
              />
            </div>
          </div>
          {vendors.length > 1 && (
            <div className="mk-vendors" role="tablist" aria-label="模型厂商">
              <button type="button" role="tab" aria-selected={chosenVendor === ""} onClick={() => setVendor("")}>
                全部 <small>{total}</small>
              </button>
              {vendors.map((v) => (
                <button key={v.name} type="button" role="tab" aria-selected={chosenVendor === v.name} onClick={() => setVendor(v.name)}>
                  <VendorIcon name={v.name} size={15} />
                  {v.name} <small>{v.rows.length}</small>
                </button>
              ))}
            </div>
          )}
          <div className="mk-summary">
            <span>{shownCount === modelCount ? `共 ${modelCount} 个模型` : `${shownCount} / ${modelCount} 个模型`}</span>
            <span>单位：每百万 tokens</span>
          </div>
          {shownCount === 0 ? (
            <p className="st-empty">{modelCount === 0 ? "暂无可用模型" : "未找到匹配的模型"}</p>
          ) : (
            shown.map((v) => (
              <section key={v.name} className="card mk-card" aria-label={`${v.name} 的模型和价格`}>
                <div className="mk-vendor-head">
                  <span className="mk-tile"><VendorIcon name={v.name} size={18} /></span>
                  <b>{v.name}</b>
                  <span className="muted">{v.rows.length} 个模型</span>
                </div>
                <div className="mk-row mk-cols" aria-hidden="true">
                  <span>模型</span>
                  {COLUMNS.map((c) => <span key={c}>{c}</span>)}
                </div>
                {v.rows.map((row) => (
                  <ModelRow
                    key={row.model.id}
                    row={row}
                    multiplier={row.basis.ratio * rate}
                    symbol={symbol}
                    inUse={row.model.id === inUse}
                    open={open.has(row.model.id)}
                    onToggle={() => toggle(row.model.id)}
                    groups={groups}
                    highlight={chosenGroup === ALL_GROUPS ? row.basis.group : null}
                  />
                ))}
              </section>
            ))
          )}
          <p className="st-foot">
            实际扣费以密钥所属分组为准
            {configuredGroup && groups.some((g) => g.name === configuredGroup) ? `（当前：${configuredGroup}）` : ""}
          </p>
        </>
      )}
    </section>
  );
}

function priceCells(model: MarketModel, multiplier: number, symbol: string, prices?: (number | null)[]) {
  const values = prices ?? [model.input, model.output, model.cache, model.cacheWrite];
  return COLUMNS.map((column, i) => {
    const value = values[i];
    const text = value === null || value === undefined ? "—" : priceText(value * multiplier, symbol);
    return (
      <span key={column} className="mk-price" aria-label={text === "—" ? `${column} 无` : `${column} ${text}`}>{text}</span>
    );
  });
}

function ModelRow({ row, multiplier, symbol, inUse, open, onToggle, groups, highlight }: {
  row: MarketRow;
  multiplier: number;
  symbol: string;
  inUse: boolean;
  open: boolean;
  onToggle: () => void;
  groups: { name: string; ratio: number }[];
  highlight: string | null;
}) {
  const { model } = row;
  const known = groups.filter((g) => (model.groups ?? []).includes(g.name));
  const tiers = model.tiers ?? [];
  return (
    <div className="mk-item">
      <button type="button" className="mk-row mk-main" aria-expanded={open} onClick={onToggle}>
        <span className="mk-name">
          <ChevronRight size={13} aria-hidden="true" className="mk-chevron" />
          <span className="mono" title={model.id}>{model.id}</span>
          {inUse && <span className="tag">正在使用</span>}
        </span>
        {model.kind === "tokens" && model.input !== null ? (
          priceCells(model, multiplier, symbol)
        ) : model.kind === "request" && model.perCall !== null ? (
          <span className="mk-wide">按次计费 {priceText(model.perCall * multiplier, symbol)}</span>
        ) : (
          <span className="mk-wide muted">{model.kind === "dynamic" ? "动态计费，以网站为准" : "价格以网站为准"}</span>
        )}
      </button>
      {open && (
        <div className="mk-detail">
          {model.description && <p className="selectable">{model.description}</p>}
          {model.kind === "tokens" && tiers.length > 1 && (
            <div className="mk-tiers" role="table" aria-label="分段计价">
              {tiers.map((tier, i) => (
                <div key={i} className="mk-row" role="row">
                  <span role="cell">{tierLabels(tiers)[i]}</span>
                  {priceCells(model, multiplier, symbol, [tier.input, tier.output, tier.cache, tier.cacheWrite])}
                </div>
              ))}
            </div>
          )}
          <dl className="mk-facts">
            <dt>计费方式</dt>
            <dd>{billingText(model)}</dd>
            {known.length > 0 && (
              <>
                <dt>可用分组</dt>
                <dd>
                  {known.map((g) => (
                    <span key={g.name} className="mk-chip" data-basis={g.name === highlight || undefined}>
                      {g.name} {ratioNote(g.ratio)}
                    </span>
                  ))}
                </dd>
              </>
            )}
          </dl>
        </div>
      )}
    </div>
  );
}
