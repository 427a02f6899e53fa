import * as RSelect from "@radix-ui/react-select";
import { getNonce } from "get-nonce";
import { Check, ChevronsUpDown } from "lucide-react";
import { useRef, type KeyboardEvent, type ReactNode } from "react";

export interface SegmentOption {
  value: string;
  label: ReactNode;
}

/** Equal-width radio options in one track; arrow keys move selection and focus, wrapping. */
export function Segmented({ label, value, options, onChange, disabled }: {
  label: string;
  value: string;
  options: SegmentOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const found = options.findIndex((o) => o.value === value);
  const selected = found === -1 ? 0 : found;
  const move = (step: number) => {
    const next = (selected + step + options.length) % options.length;
    onChange(options[next].value);
    refs.current[next]?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowRight" || e.key === "ArrowDown") move(1);
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") move(-1);
    else return;
    e.preventDefault();
  };
  return (
    <div
      className="segmented"
      role="radiogroup"
      aria-label={label}
      aria-disabled={disabled || undefined}
      onKeyDown={onKeyDown}
      style={{ ["--count" as string]: options.length, ["--index" as string]: selected }}
    >
      <span className="segmented-thumb" aria-hidden="true" />
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={i === selected}
          tabIndex={i === selected ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  hint?: string;
  tag?: string;
}

export function Select({ id, label, value, options, onChange, placeholder = "请选择", mono, disabled, defaultOpen }: {
  id?: string;
  label: string;
  value: string | null;
  options: SelectOption[];
  onChange: (value: string) => void;
  placeholder?: string;
  mono?: boolean;
  disabled?: boolean;
  /** Preview only: the list starts open. */
  defaultOpen?: boolean;
}) {
  const current = options.find((o) => o.value === value);
  return (
    <RSelect.Root value={current ? current.value : ""} onValueChange={onChange} disabled={disabled} defaultOpen={defaultOpen}>
      <RSelect.Trigger id={id} className="select" aria-label={label} data-mono={mono || undefined}>
        <span className="select-value" data-placeholder={current ? undefined : true}>
          {current ? current.label : placeholder}
        </span>
        {current?.tag && <span className="select-tag">{current.tag}</span>}
        <ChevronsUpDown size={14} className="select-caret" aria-hidden="true" />
      </RSelect.Trigger>
      <RSelect.Portal>
        <RSelect.Content className="select-list" position="popper" side="bottom" align="start" sideOffset={6}>
          <RSelect.Viewport nonce={getNonce()}>
            {options.map((o) => (
              <RSelect.Item key={o.value} value={o.value} className="select-row" data-mono={mono || undefined}>
                <RSelect.ItemText>{o.label}</RSelect.ItemText>
                {o.hint && <span className="select-hint">{o.hint}</span>}
                {o.tag && <span className="select-hint">{o.tag}</span>}
                <RSelect.ItemIndicator className="select-check">
                  <Check size={14} />
                </RSelect.ItemIndicator>
              </RSelect.Item>
            ))}
          </RSelect.Viewport>
        </RSelect.Content>
      </RSelect.Portal>
    </RSelect.Root>
  );
}

export interface PillOption {
  value: string;
  label: ReactNode;
  note?: ReactNode;
}

/** Wrapping pills forming a radio group; only left/right arrows move, never from inside an input. */
export function PillGroup({ label, value, options, onChange, disabled, extra }: {
  label: string;
  value: string | null;
  options: PillOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  extra?: ReactNode;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = options.findIndex((o) => o.value === value);
  const tabbable = selected === -1 ? 0 : selected;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLInputElement || disabled) return;
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step || options.length === 0) return;
    e.preventDefault();
    const from = selected === -1 ? 0 : selected;
    const next = (from + step + options.length) % options.length;
    onChange(options[next].value);
    refs.current[next]?.focus();
  };
  return (
    <div className="pills" role="radiogroup" aria-label={label} aria-disabled={disabled || undefined} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          className="pill"
          aria-checked={i === selected}
          tabIndex={i === tabbable ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
          {o.note && (
            <>
              {" "}
              <span className="pill-note">{o.note}</span>
            </>
          )}
        </button>
      ))}
      {extra}
    </div>
  );
}

export function Switch({ id, label, checked, onChange, disabled }: {
  id?: string;
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      id={id}
      type="button"
      role="switch"
      className="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}
