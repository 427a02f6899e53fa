import { Check, CircleAlert } from "lucide-react";
import type { ToastItem } from "../app/toast";

export function ToastView({ item, inset }: { item: ToastItem | null; inset: boolean }) {
  return (
    <div className="toast-area" data-inset={inset || undefined} role="status" aria-live="polite">
      {item && (
        <div key={item.id} className="toast" data-kind={item.kind} data-leaving={item.leaving || undefined}>
          {item.kind === "ok" ? <Check size={16} aria-hidden="true" /> : <CircleAlert size={16} aria-hidden="true" />}
          <span>{item.text}</span>
        </div>
      )}
    </div>
  );
}
