import { Check, Search } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api/client";
import type { KeyModel } from "../../api/accountTypes";
import { VendorIcon } from "../../components/vendorIcon";
import { normalizeError } from "../../api/errors";

const OTHER_VENDOR = "其他";
const SEARCH_FROM = 8;

/** The group's models, plus the ids the picker appeared with that the group no longer lists, under "其他". */
export function offeredModels(models: KeyModel[] | null, initial: string[]): KeyModel[] {
  if (!models) return [];
  const listed = new Set(models.map((m) => m.id));
  return [...models, ...initial.filter((id) => !listed.has(id)).map((id) => ({ id, vendor: OTHER_VENDOR }))];
}

/** The models a key of the group may be limited to; a reply for a group no longer shown is dropped. */
function useGroupModels(group: string) {
  const [models, setModels] = useState<KeyModel[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setModels(null);
    setError(null);
    api.apiKeyModels(group).then(
      (list) => current && setModels(list),
      (reason) => current && setError(normalizeError(reason).message),
    );
    return () => {
      current = false;
    };
  }, [group]);

  return { models, error };
}

export function ModelLimitPicker({ group, value, onChange, disabled = false }: {
  group: string;
  value: string[];
  onChange: (ids: string[]) => void;
  disabled?: boolean;
}) {
  const { models, error } = useGroupModels(group);
  const [search, setSearch] = useState("");
  const [vendor, setVendor] = useState("");
  // The selection the picker appeared with: ids the group no longer lists stay offered.
  const [initial] = useState<string[]>(value);
  const labelId = useId();
  const rowRefs = useRef<(HTMLDivElement | null)[]>([]);
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);

  const offered = useMemo(() => offeredModels(models, initial), [models, initial]);
  const vendors = useMemo(() => [...new Set(offered.map((m) => m.vendor))], [offered]);
  const activeVendor = vendors.includes(vendor) ? vendor : "";
  const needle = search.trim().toLowerCase();
  const shown = offered.filter(
    (m) => (activeVendor === "" || m.vendor === activeVendor) && m.id.toLowerCase().includes(needle),
  );
  const selected = new Set(value);

  const toggle = (id: string) => {
    if (disabled) return;
    onChange(selected.has(id) ? value.filter((v) => v !== id) : [...value, id]);
  };

  const onRowKey = (e: KeyboardEvent, index: number, id: string) => {
    if (e.key === " " || e.key === "Enter") {
      e.preventDefault();
      toggle(id);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = index + (e.key === "ArrowDown" ? 1 : -1);
      rowRefs.current[Math.max(0, Math.min(shown.length - 1, next))]?.focus();
    }
  };

  const tabs = ["", ...vendors];
  const onTabKey = (e: KeyboardEvent) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (tabs.indexOf(activeVendor) + step + tabs.length) % tabs.length;
    setVendor(tabs[next]);
    tabRefs.current[next]?.focus();
  };

  return (
    <div className="picker">
      <div className="picker-head">
        <span className="field-label" id={labelId}>模型限制</span>
        {value.length > 0 ? (
          <span className="picker-count">
            已选 {value.length} 个
            <button type="button" className="link" disabled={disabled} onClick={() => onChange([])}>清空</button>
          </span>
        ) : (
          <span className="picker-count">不限制</span>
        )}
      </div>
      {error !== null ? (
        <p role="alert" className="error-text">{error}</p>
      ) : models === null ? (
        <div className="picker-list" aria-busy="true" aria-label="正在读取模型" role="status">
          {[46, 38, 52].map((w) => (
            <span key={w} className="skel" style={{ width: `${w}%` }} />
          ))}
        </div>
      ) : (
        <>
          {vendors.length > 1 && (
            <div className="pills picker-vendors" role="tablist" aria-label="模型厂商" onKeyDown={onTabKey}>
              {tabs.map((v, i) => (
                <button
                  key={v || "all"}
                  ref={(el) => {
                    tabRefs.current[i] = el;
                  }}
                  type="button"
                  role="tab"
                  className="pill pill-sm"
                  aria-selected={v === activeVendor}
                  tabIndex={v === activeVendor ? 0 : -1}
                  onClick={() => setVendor(v)}
                >
                  {v === "" ? "全部" : (
                    <>
                      <VendorIcon name={v} size={14} />
                      {v}
                    </>
                  )}
                </button>
              ))}
            </div>
          )}
          {offered.length > SEARCH_FROM && (
            <label className="picker-search">
              <Search size={14} aria-hidden="true" />
              <input
                type="search"
                placeholder="搜索模型"
                aria-label="搜索模型"
                value={search}
                spellCheck={false}
                autoComplete="off"
                onChange={(e) => setSearch(e.target.value)}
              />
            </label>
          )}
          <div className="picker-list" role="group" aria-labelledby={labelId}>
            {shown.length === 0 ? (
              <p className="picker-none">{offered.length === 0 ? "该分组暂无可用模型" : "未找到匹配的模型"}</p>
            ) : (
              shown.map((m, i) => {
                const on = selected.has(m.id);
                return (
                  <div
                    key={m.id + "|" + i}
                    ref={(el) => {
                      rowRefs.current[i] = el;
                    }}
                    role="checkbox"
                    className="picker-row"
                    aria-checked={on}
                    aria-disabled={disabled || undefined}
                    tabIndex={0}
                    onClick={() => toggle(m.id)}
                    onKeyDown={(e) => onRowKey(e, i, m.id)}
                  >
                    <span className="picker-box" aria-hidden="true">{on && <Check size={12} strokeWidth={3} />}</span>
                    <span className="picker-id">{m.id}</span>
                  </div>
                );
              })
            )}
          </div>
        </>
      )}
    </div>
  );
}
