import { Check, Minus, X } from "lucide-react";
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { CHECK_WORDS, type CheckKind } from "./format";

export function LogoMark({ size = 36 }: { size?: number }) {
  // A rounded tile with a "V" cut out of it, in the current text colour.
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 36 36" aria-hidden="true">
      <path
        fill="currentColor"
        fillRule="evenodd"
        d="M10 3h16a7 7 0 0 1 7 7v16a7 7 0 0 1-7 7H10a7 7 0 0 1-7-7V10a7 7 0 0 1 7-7zM10.2 10.5h4.3L18 21.4l3.5-10.9h4.3L20.3 25.5h-4.6z"
      />
    </svg>
  );
}

export function Spinner({ size = 14, label }: { size?: number; label?: string }) {
  return (
    <svg
      className="spinner"
      width={size}
      height={size}
      viewBox="0 0 16 16"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="2" opacity="0.22" />
      <path d="M8 1.5a6.5 6.5 0 0 1 6.5 6.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export function StatusMark({ kind, quiet = false }: { kind: CheckKind; quiet?: boolean }) {
  const word = CHECK_WORDS[kind];
  if (kind === "doing") {
    return (
      <span className="status-mark" data-kind="doing" role="img" aria-label={word}>
        <Spinner size={18} />
      </span>
    );
  }
  const glyph: Record<CheckKind, ReactNode> = {
    pending: null,
    doing: null,
    ok: <Check size={quiet ? 18 : 12} strokeWidth={quiet ? 2.4 : 3} />,
    warn: <span className="status-mark-bang">!</span>,
    fail: <X size={12} strokeWidth={3} />,
    skip: <Minus size={12} strokeWidth={3} />,
  };
  return (
    <span className="status-mark" data-kind={kind} data-quiet={quiet || undefined} role="img" aria-label={word}>
      {glyph[kind]}
    </span>
  );
}

export type ButtonVariant = "line" | "solid" | "ghost";
export type ButtonSize = "sm" | "md" | "lg" | "xl";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  full?: boolean;
  icon?: ReactNode;
  busy?: boolean;
  busyLabel?: string;
}

const BUSY_SPINNER: Record<ButtonSize, number> = { sm: 12, md: 14, lg: 14, xl: 18 };

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "line", size = "md", full, icon, busy = false, busyLabel, type = "button", disabled, children, className, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={["btn", className].filter(Boolean).join(" ")}
      data-variant={variant}
      data-size={size}
      data-full={full || undefined}
      data-busy={busy || undefined}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      <span className="btn-content">
        {icon}
        {children}
      </span>
      {busy && (
        <span className="btn-busy">
          <Spinner size={BUSY_SPINNER[size]} />
          {busyLabel}
        </span>
      )}
    </button>
  );
});
