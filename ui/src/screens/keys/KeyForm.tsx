import * as Dialog from "@radix-ui/react-dialog";
import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../../api";
import type { ApiKeyInput, ApiKeyRow, CurrencyDisplay } from "../../accountTypes";
import { Button } from "../../components/basics";
import { Segmented, Select, Switch, type SelectOption } from "../../components/controls";
import { useFocusRestore } from "../../components/dialog";
import { normalizeError } from "../../errors";
import { ModelLimitPicker } from "./ModelLimitPicker";
import {
  EXPIRY_OPTIONS, NAME_MAX_BYTES, amountText, amountValid, countValid, expiryFor, localDateTimeText,
  readLocalDateTime, utf8Length, type ExpiryMode,
} from "./keyRules";

export interface KeyFormRequest {
  row: ApiKeyRow | null;
}

const MONTH_SECONDS = 2_592_000;
/** Radix selects cannot hold an empty value; a group without a name travels under this one. */
const EMPTY_GROUP = "\u0000";
const toSelect = (group: string) => (group === "" ? EMPTY_GROUP : group);
const fromSelect = (value: string) => (value === EMPTY_GROUP ? "" : value);
const nowSeconds = () => Math.floor(Date.now() / 1000);

export function KeyFormDialog({ request, onClose, onSaved }: {
  request: KeyFormRequest | null;
  onClose: () => void;
  onSaved: (message: string) => void;
}) {
  const open = request !== null;
  const last = useRef<KeyFormRequest | null>(null);
  const opened = useRef(0);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opened.current += 1;
  wasOpen.current = open;
  if (request) last.current = request;
  const drawn = request ?? last.current;
  const [saving, setSaving] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  const focus = useFocusRestore(open, content);
  const guard = (event: Event) => {
    if (saving) event.preventDefault();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && !saving && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="veil" />
        <Dialog.Content
          ref={content}
          className="dialog dlg key-dlg"
          style={{ width: 480 }}
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          onEscapeKeyDown={guard}
          onPointerDownOutside={guard}
          onInteractOutside={guard}
        >
          <Dialog.Title className="dialog-title">{drawn?.row ? "编辑密钥" : "新建密钥"}</Dialog.Title>
          {drawn && (
            <KeyForm
              key={opened.current}
              row={drawn.row}
              saving={saving}
              setSaving={setSaving}
              onClose={onClose}
              onSaved={onSaved}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function KeyForm({ row, saving, setSaving, onClose, onSaved }: {
  row: ApiKeyRow | null;
  saving: boolean;
  setSaving: (saving: boolean) => void;
  onClose: () => void;
  onSaved: (message: string) => void;
}) {
  const editing = row !== null;
  const [name, setName] = useState(row?.name ?? "");
  const [groups, setGroups] = useState<{ name: string; desc: string }[] | null>(null);
  const [group, setGroup] = useState<string | null>(row ? row.group : null);
  const [cross, setCross] = useState(row?.crossGroupRetry ?? false);
  const [currency, setCurrency] = useState<CurrencyDisplay | null>(null);
  const [mode, setMode] = useState<ExpiryMode>(row?.expiresAt != null ? "custom" : "never");
  const [customText, setCustomText] = useState(row?.expiresAt != null ? localDateTimeText(row.expiresAt) : "");
  const [touched, setTouched] = useState(false);
  const [unlimited, setUnlimited] = useState(row ? row.unlimited : true);
  const [amount, setAmount] = useState(row && !row.unlimited ? amountText(row.amount) : "");
  const [limits, setLimits] = useState<string[]>(row?.modelLimits ?? []);
  const [ips, setIps] = useState(row?.allowIps ?? "");
  const [count, setCount] = useState("1");
  const [advanced, setAdvanced] = useState(!!row && (row.modelLimits.length > 0 || row.allowIps.trim() !== ""));
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const errorRef = useRef<HTMLParagraphElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    nameRef.current?.focus();
    api.listGroups().then(
      (list) => {
        if (!alive.current) return;
        setGroups(list);
        setGroup((chosen) => chosen ?? list[0]?.name ?? null);
      },
      (reason) => alive.current && setError(normalizeError(reason).message),
    );
    api.currency().then((c) => alive.current && setCurrency(c), () => undefined);
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (error) errorRef.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [error]);

  const now = nowSeconds();
  const trimmed = name.trim();
  const nameTooLong = utf8Length(trimmed) > NAME_MAX_BYTES;
  const tokens = currency?.tokens ?? false;
  const amountOk = unlimited || amountValid(amount, tokens);
  const customAt = readLocalDateTime(customText);
  const expiryOk = (editing && !touched) || mode !== "custom" || (customAt !== null && customAt > now);
  const countOk = editing || countValid(count);
  const canSubmit = trimmed !== "" && !nameTooLong && group !== null && amountOk && expiryOk && countOk;

  const groupOptions: SelectOption[] = (groups ?? []).map((g) => ({
    value: toSelect(g.name),
    label: g.name,
    hint: g.desc || undefined,
  }));
  if (row && groups && !groups.some((g) => g.name === row.group)) {
    groupOptions.unshift({ value: toSelect(row.group), label: row.group || "默认" });
  }

  const chooseMode = (value: string) => {
    const next = value as ExpiryMode;
    setMode(next);
    setTouched(true);
    if (next === "custom" && customText === "") setCustomText(localDateTimeText(nowSeconds() + MONTH_SECONDS));
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (saving || !canSubmit || group === null) return;
    setSaving(true);
    setError(null);
    const at = nowSeconds();
    const input: ApiKeyInput = {
      name: trimmed,
      group,
      expiresAt: editing && !touched ? row.expiresAt : expiryFor(mode, at, customText),
      unlimited,
      amount: unlimited ? 0 : Number(amount),
      modelLimits: limits,
      allowIps: ips,
      crossGroupRetry: group === "auto" && cross,
      count: editing ? null : Number(count),
    };
    try {
      if (editing) {
        await api.apiKeyUpdate(row.id, input);
        onSaved("已保存");
      } else {
        const n = await api.apiKeyCreate(input);
        onSaved(n > 1 ? `已创建 ${n} 个密钥` : "已创建");
      }
    } catch (reason) {
      if (alive.current) setError(normalizeError(reason).message);
    } finally {
      setSaving(false);
    }
  };

  const restricted = limits.length > 0 || ips.trim() !== "";
  const amountLabel = (editing ? "剩余额度" : "额度") + (tokens ? "（tokens）" : "");
  const countHint = !countValid(count) ? "一次可创建 1–20 个" : Number(count) > 1 ? "第 2 个起，名称后自动添加随机后缀" : null;

  return (
    <form className="key-form" onSubmit={submit} noValidate>
      <div className="dialog-body">
        <div className="kf-field">
          <label className="field-label" htmlFor="key-name">名称</label>
          <input
            ref={nameRef}
            id="key-name"
            className="input"
            value={name}
            placeholder="例如：脚本专用"
            spellCheck={false}
            autoComplete="off"
            disabled={saving}
            aria-invalid={nameTooLong || undefined}
            aria-describedby={nameTooLong ? "key-name-hint" : undefined}
            onChange={(e) => setName(e.target.value)}
          />
          {nameTooLong && <p className="field-hint" data-bad="" id="key-name-hint">名称过长，最多 16 个汉字或 50 个英文字符</p>}
        </div>

        <div className="kf-field">
          <span className="field-label">分组</span>
          {groups === null ? (
            <div className="select-skel" aria-busy="true" aria-label="正在读取分组" role="status" />
          ) : (
            <Select
              label="分组"
              value={group === null ? null : toSelect(group)}
              options={groupOptions}
              placeholder="暂无可用分组"
              disabled={saving || groupOptions.length === 0}
              onChange={(v) => setGroup(fromSelect(v))}
            />
          )}
        </div>

        {group === "auto" && (
          <div className="kf-switch">
            <label htmlFor="key-cross">跨分组重试</label>
            <Switch id="key-cross" label="跨分组重试" checked={cross} disabled={saving} onChange={setCross} />
          </div>
        )}

        <div className="kf-field">
          <span className="field-label">过期时间</span>
          <Segmented label="过期时间" value={mode} options={EXPIRY_OPTIONS} onChange={chooseMode} />
          {mode === "custom" && (
            <>
              <input
                type="datetime-local"
                className="input"
                aria-label="过期时间"
                min={localDateTimeText(now)}
                value={customText}
                disabled={saving}
                aria-invalid={(!expiryOk && customText !== "") || undefined}
                onChange={(e) => {
                  setCustomText(e.target.value);
                  setTouched(true);
                }}
              />
              {!expiryOk && customText !== "" && <p className="field-hint" data-bad="">过期时间需晚于当前时间</p>}
            </>
          )}
        </div>

        <div className="kf-switch">
          <label htmlFor="key-unlimited">不限额度</label>
          <Switch id="key-unlimited" label="不限额度" checked={unlimited} disabled={saving} onChange={setUnlimited} />
        </div>

        {!unlimited && (
          <div className="kf-field key-amount">
            <label className="field-label" htmlFor="key-amount">{amountLabel}</label>
            <div className="input-wrap" data-invalid={(!amountOk && amount !== "") || undefined}>
              {currency && !tokens && <span className="input-prefix" aria-hidden="true">{currency.symbol}</span>}
              <input
                id="key-amount"
                className="input"
                inputMode={tokens ? "numeric" : "decimal"}
                placeholder={tokens ? "0" : "0.00"}
                value={amount}
                disabled={saving}
                autoComplete="off"
                aria-invalid={(!amountOk && amount !== "") || undefined}
                onChange={(e) => setAmount(e.target.value.trim())}
              />
            </div>
            {!amountOk && amount !== "" && (
              <p className="field-hint" data-bad="">{tokens ? "请输入整数" : "请输入金额，最多两位小数"}</p>
            )}
          </div>
        )}

        <button
          type="button"
          className="adv-toggle"
          aria-expanded={advanced}
          aria-controls="key-advanced"
          onClick={() => setAdvanced(!advanced)}
        >
          高级设置
          <ChevronDown size={14} className="adv-chevron" data-open={advanced || undefined} aria-hidden="true" />
          {!advanced && restricted && <span className="adv-note">已设置限制</span>}
        </button>

        {advanced && (
          <div id="key-advanced" className="kf-advanced">
            {group !== null && <ModelLimitPicker group={group} value={limits} onChange={setLimits} disabled={saving} />}
            <div className="kf-field">
              <label className="field-label" htmlFor="key-ips">IP 白名单</label>
              <textarea
                id="key-ips"
                className="input mono"
                rows={3}
                value={ips}
                placeholder="留空为不限制"
                spellCheck={false}
                autoComplete="off"
                disabled={saving}
                onChange={(e) => setIps(e.target.value)}
              />
              <p className="field-hint">一行一个，支持网段，例如 203.0.113.0/24</p>
            </div>
            {!editing && (
              <div className="kf-field">
                <label className="field-label" htmlFor="key-count">创建数量</label>
                <input
                  id="key-count"
                  className="input input-short"
                  inputMode="numeric"
                  value={count}
                  disabled={saving}
                  autoComplete="off"
                  aria-invalid={!countValid(count) || undefined}
                  onChange={(e) => setCount(e.target.value.trim())}
                />
                {countHint && <p className="field-hint" data-bad={!countValid(count) ? "" : undefined}>{countHint}</p>}
              </div>
            )}
          </div>
        )}

        {error && (
          <p ref={errorRef} className="error-text selectable" role="alert">{error}</p>
        )}
      </div>
      <div className="dialog-foot">
        <Button variant="ghost" disabled={saving} onClick={onClose}>取消</Button>
        <Button type="submit" variant="solid" busy={saving} disabled={!canSubmit}>{editing ? "保存" : "创建"}</Button>
      </div>
    </form>
  );
}
