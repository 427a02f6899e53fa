import * as Dialog from "@radix-ui/react-dialog";
import { ChevronDown } from "lucide-react";
import { useRef, useState } from "react";
import type { ApiKeyRow } from "../../api/accountTypes";
import { Button } from "../../components/basics";
import { Segmented, Select, Switch } from "../../components/controls";
import { useFocusRestore } from "../../components/dialog";
import { ModelLimitPicker } from "./ModelLimitPicker";
import { EXPIRY_OPTIONS, countValid, localDateTimeText } from "./keyRules";
import { fromSelect, toSelect, useKeyForm, type KeyFormState } from "./useKeyForm";

export interface KeyFormRequest {
  row: ApiKeyRow | null;
}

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
  const f = useKeyForm(row, { saving, setSaving, onSaved });
  const { editing, name, setName, groups, group, setGroup, cross, setCross, unlimited, setUnlimited, advanced, setAdvanced, error, nameRef, errorRef, nameTooLong, canSubmit, groupOptions, submit, restricted } = f;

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

        <ExpiryField f={f} saving={saving} />

        <div className="kf-switch">
          <label htmlFor="key-unlimited">不限额度</label>
          <Switch id="key-unlimited" label="不限额度" checked={unlimited} disabled={saving} onChange={setUnlimited} />
        </div>

        <AmountField f={f} saving={saving} />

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

        <AdvancedFields f={f} saving={saving} />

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

/** The expiry: never, a preset span, or a moment of the user's own that must lie ahead. */
function ExpiryField({ f, saving }: { f: KeyFormState; saving: boolean }) {
  const { mode, chooseMode, customText, setCustom, now, expiryOk } = f;
  return (
    <>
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
              onChange={(e) => setCustom(e.target.value)}
            />
            {!expiryOk && customText !== "" && <p className="field-hint" data-bad="">过期时间需晚于当前时间</p>}
          </>
        )}
      </div>
    </>
  );
}

/** The quota field, shown unless the key is unlimited. */
function AmountField({ f, saving }: { f: KeyFormState; saving: boolean }) {
  const { currency, unlimited, amount, setAmount, tokens, amountOk, amountLabel } = f;
  return (
    <>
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
    </>
  );
}

/** Model limits, the IP list and, for a new key, how many to create. */
function AdvancedFields({ f, saving }: { f: KeyFormState; saving: boolean }) {
  const { editing, group, limits, setLimits, ips, setIps, count, setCount, advanced, countHint } = f;
  return (
    <>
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
    </>
  );
}
