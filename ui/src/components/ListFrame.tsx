import type { ReactNode } from "react";
import { Button } from "./basics";

/** Exactly one of: a busy skeleton, an error with "重试", an empty note, or the content. */
export function ListFrame({ loading, error, empty, retry, children }: {
  loading: boolean;
  error: string | null;
  empty: string | null;
  retry: () => void;
  children?: ReactNode;
}) {
  if (loading) {
    return (
      <div className="card list-frame" aria-busy="true" aria-label="正在读取" role="status">
        {[44, 56, 36].map((w) => (
          <span key={w} className="skel" style={{ width: `${w}%` }} />
        ))}
      </div>
    );
  }
  if (error) {
    return (
      <div className="card list-frame list-error">
        <p role="alert" className="error-line selectable">{error}</p>
        <Button size="sm" onClick={retry}>重试</Button>
      </div>
    );
  }
  if (empty) return <div className="card list-frame list-empty">{empty}</div>;
  return <div className="card list-card">{children}</div>;
}

export function Skeleton({ widths, label, className }: { widths: number[]; label: string; className?: string }) {
  return (
    <div className={["card list-frame", className].filter(Boolean).join(" ")} aria-busy="true" aria-label={label} role="status">
      {widths.map((w, i) => (
        <span key={i} className="skel" style={{ width: `${w}%` }} />
      ))}
    </div>
  );
}
