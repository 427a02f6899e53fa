import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { Button } from "./basics";

/**
 * Remembers what had the focus when a dialog opened and gives it back when the
 * dialog closes, instead of the library's default placement. The dialog itself
 * takes the focus on opening, not its first button.
 */
export function useFocusRestore(open: boolean, content: RefObject<HTMLElement | null>, afterClose?: () => void) {
  const remembered = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  // Read the focus while rendering the opening: the library moves it in an effect.
  if (open && !wasOpen.current && typeof document !== "undefined") {
    const active = document.activeElement;
    remembered.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }
  useEffect(() => {
    wasOpen.current = open;
  }, [open]);
  return {
    onOpenAutoFocus(event: Event) {
      event.preventDefault();
      content.current?.focus();
    },
    onCloseAutoFocus(event: Event) {
      const target = remembered.current;
      remembered.current = null;
      if (target && target.isConnected) {
        event.preventDefault();
        target.focus();
      }
      afterClose?.();
    },
  };
}

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  /** While locked, Escape, clicks outside and close requests are ignored. */
  locked?: boolean;
  width?: number;
  className?: string;
  children: ReactNode;
  footer?: ReactNode;
  describedBy?: string;
  /** Called once the dialog has gone and the focus is back where it was. */
  onAfterClose?: () => void;
}

export function Modal({ open, onOpenChange, title, locked = false, width = 420, className, children, footer, describedBy, onAfterClose }: ModalProps) {
  const content = useRef<HTMLDivElement>(null);
  const focus = useFocusRestore(open, content, onAfterClose);
  const guard = (event: Event) => {
    if (locked) event.preventDefault();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next || !locked) && onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Overlay className="veil" />
        <Dialog.Content
          ref={content}
          className={["dialog", className].filter(Boolean).join(" ")}
          style={{ width }}
          aria-describedby={describedBy}
          onOpenAutoFocus={focus.onOpenAutoFocus}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          onEscapeKeyDown={guard}
          onPointerDownOutside={guard}
          onInteractOutside={guard}
        >
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          <div className="dialog-body">{children}</div>
          {footer && <div className="dialog-foot">{footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  text?: ReactNode;
  confirmLabel: string;
  busy?: boolean;
  onConfirm: () => void;
  onAfterClose?: () => void;
}

export function ConfirmDialog({ open, onOpenChange, title, text, confirmLabel, busy = false, onConfirm, onAfterClose }: ConfirmDialogProps) {
  return (
    <Modal
      open={open}
      onAfterClose={onAfterClose}
      onOpenChange={onOpenChange}
      title={title}
      locked={busy}
      width={360}
      className="confirm"
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button variant="solid" busy={busy} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      {text && <p className="dialog-text">{text}</p>}
    </Modal>
  );
}
