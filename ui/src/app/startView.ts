// What the window shows when it opens. Inside the application's window that is always the same: the first
// page, nothing open. A preview page (opened in an ordinary browser) describes a scene instead; the boot
// sets it before the first drawing, and the screens read it here without knowing where it came from.
import type { InstallJob } from "../api/types";
import type { PayWait } from "../screens/wallet/walletRules";
import type { PageId } from "./pages";

export interface StartView {
  page: PageId | null;
  /** The home screen's tool shown first ("codex" when not set and nothing was remembered). */
  tool: "claude" | null;
  /** The login starts at the second-factor step. */
  twoFactor: boolean;
  /** A login tried at once with these details (the scene of a refused login). */
  loginAttempt: { username: string; password: string } | null;
  /** The one-click dialog open at start; "model-list" with its model list open, "run" running at once. */
  oneClick: "open" | "model-list" | "run" | null;
  /** The update dialog open at start; "run" installing at once. */
  update: "open" | "run" | null;
  installJob: InstallJob | null;
  /** A payment wait shown at once, never checked. */
  payWait: (PayWait & { sample: true }) | null;
  /** One more thing open or started at once. */
  open: "switch-confirm" | "claude-setup" | "mirror-opened" | "launch" | "diagnose" | "account-menu" | null;
  /** Window buttons drawn in the page, as the application's frame would show them. */
  fakeChrome: boolean;
}

export const PLAIN_START: StartView = {
  page: null, tool: null, twoFactor: false, loginAttempt: null, oneClick: null, update: null, installJob: null,
  payWait: null, open: null, fakeChrome: false,
};

let current: StartView = PLAIN_START;

/** Called once by the boot, before the first drawing. */
export function setStartView(view: StartView): void {
  current = view;
}

export function startView(): StartView {
  return current;
}
