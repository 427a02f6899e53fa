export type ToastKind = "ok" | "error";

export interface ToastItem {
  id: number;
  text: string;
  kind: ToastKind;
  leaving: boolean;
}

export const TOAST_SHOW_MS: Record<ToastKind, number> = { ok: 2200, error: 4000 };
export const TOAST_LEAVE_MS = 200;

/**
 * Holds at most one toast. A new toast replaces the shown one and gets its own
 * full display time; timers of a replaced toast can no longer touch the new one.
 */
export class ToastController {
  private item: ToastItem | null = null;
  private nextId = 1;
  private leaveTimer: ReturnType<typeof setTimeout> | null = null;
  private removeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onChange: (item: ToastItem | null) => void) {}

  show(text: string, kind: ToastKind = "ok"): void {
    this.clearTimers();
    const item: ToastItem = { id: this.nextId++, text, kind, leaving: false };
    this.set(item);
    this.leaveTimer = setTimeout(() => {
      this.leaveTimer = null;
      if (this.item?.id !== item.id) return;
      this.set({ ...item, leaving: true });
      this.removeTimer = setTimeout(() => {
        this.removeTimer = null;
        if (this.item?.id === item.id) this.set(null);
      }, TOAST_LEAVE_MS);
    }, TOAST_SHOW_MS[kind]);
  }

  current(): ToastItem | null {
    return this.item;
  }

  dispose(): void {
    this.clearTimers();
  }

  private set(item: ToastItem | null): void {
    this.item = item;
    this.onChange(item);
  }

  private clearTimers(): void {
    if (this.leaveTimer !== null) clearTimeout(this.leaveTimer);
    if (this.removeTimer !== null) clearTimeout(this.removeTimer);
    this.leaveTimer = null;
    this.removeTimer = null;
  }
}
