import { setNonce } from "get-nonce";

/**
 * The window fills the nonce of the page's own inline style element and adds it
 * to the style policy. Once a nonce is in the policy, inline style elements
 * without it are refused, so the dialog library's scroll-lock styles must carry
 * the same nonce: read it from that element and hand it to the library's hook.
 */
export function adoptStyleNonce(doc: Document = document): string | null {
  const element = doc.querySelector<HTMLStyleElement>("style[nonce]");
  const nonce = element?.nonce || element?.getAttribute("nonce") || "";
  if (!nonce || nonce.startsWith("__")) return null;
  setNonce(nonce);
  return nonce;
}
