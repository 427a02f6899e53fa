// The channel to the native side. The window injects `window.__VORN_IPC__`
// before any page script runs; its presence is what tells the page it runs
// inside the application's window.

export type Unlisten = () => void;

export interface VornIpc {
  /** Resolves with the command's JSON result; rejects with {code, message} for a
   *  command error or with a plain text when the channel itself refused the call. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler that receives each event's payload. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VORN_IPC__?: VornIpc;
  }
}

export function desktopIpc(): VornIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const candidate = window.__VORN_IPC__;
  if (!candidate || typeof candidate.invoke !== "function" || typeof candidate.listen !== "function") {
    return undefined;
  }
  return candidate;
}

/** True exactly when the page runs inside the application's window. */
export function isDesktop(): boolean {
  return desktopIpc() !== undefined;
}

/** The host name under which the Windows window serves the front end. */
export const APP_HOST_WINDOWS = "vorn.invalid";

interface PageLocation {
  protocol: string;
  hostname: string;
}

/**
 * Whether the page was loaded from the application's own embedded files rather
 * than opened in an ordinary browser. Such a page must never fall back to demo
 * data: a fake account and fake payments would be shown as if they were real.
 */
export function servedByApp(location: PageLocation): boolean {
  const protocol = location.protocol.toLowerCase();
  if (protocol !== "http:" && protocol !== "https:" && protocol !== "file:") return true;
  const hostname = location.hostname.toLowerCase();
  // The Windows window serves its files as https://vorn.invalid, a name no network answers.
  return hostname.endsWith(".localhost") || (protocol !== "file:" && hostname === APP_HOST_WINDOWS);
}

export function pageServedByApp(): boolean {
  if (typeof window === "undefined") return false;
  return servedByApp(window.location);
}

/** The Windows window's control gives every page it loads `window.chrome.webview`, whatever its
 *  origin; an ordinary browser never does. */
export function insideWebViewControl(): boolean {
  if (typeof window === "undefined") return false;
  const chrome = (window as { chrome?: { webview?: unknown } }).chrome;
  return chrome !== null && typeof chrome === "object" && chrome.webview !== undefined && chrome.webview !== null;
}

/** Inside the window the page must reach the native side; the preview module
 *  only serves a page opened in an ordinary browser. */
export function previewAllowed(): boolean {
  return typeof window !== "undefined" && !isDesktop() && !pageServedByApp() && !insideWebViewControl();
}

export const CHANNEL_MISSING_MESSAGE = "界面没有连上 Vorn 的内核，请关闭 Vorn 后重新打开。";
