import { useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { ApiKeyInput, ApiKeyRow, CurrencyDisplay } from "../../api/accountTypes";
import type { SelectOption } from "../../components/controls";
import { normalizeError } from "../../api/errors";
import {
  amountText, amountValid, countValid, expiryFor, localDateTimeText, NAME_MAX_BYTES, readLocalDateTime, utf8Length,
  type ExpiryMode,
} from "./keyRules";

const MONTH_SECONDS = 2_592_000;
/** Radix selects cannot hold an empty value; a group without a name travels under this one. */
const EMPTY_GROUP = "\u0000";
export const toSelect = (group: string) => (group === "" ? EMPTY_GROUP : group);
export const fromSelect = (value: string) => (value === EMPTY_GROUP ? "" : value);
const nowSeconds = () => Math.floor(Date.now() / 1000);

/**
 * The key form's state and rules: fields pre-filled from the edited row (its cross-group retry, limits and
 * expiry kept as they are), the groups and the currency read once, what blocks submitting, and the save
 * itself (one at a time, its error shown in the form).
 */
export function useKeyForm(row: ApiKeyRow | null, { saving, setSaving, onSaved }: {
  saving: boolean;
  setSaving: (saving: boolean) => void;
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

  const setCustom = (text: string) => {
    setCustomText(text);
    setTouched(true);
  };

  return {
    editing, name, setName, groups, group, setGroup, cross, setCross, currency, mode, chooseMode, customText, setCustom,
    unlimited, setUnlimited, amount, setAmount, limits, setLimits, ips, setIps, count, setCount, advanced, setAdvanced,
    error, nameRef, errorRef, now, nameTooLong, tokens, amountOk, expiryOk, canSubmit, groupOptions, submit,
    restricted, amountLabel, countHint,
  };
}

export type KeyFormState = ReturnType<typeof useKeyForm>;
