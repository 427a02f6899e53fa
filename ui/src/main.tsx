import { createRoot } from "react-dom/client";
import { demo } from "./demo";
import { isDesktop, previewAllowed } from "./ipc";
import { adoptStyleNonce } from "./nonce";
import { Root } from "./Root";
import "./styles.css";

export { demo } from "./demo";

function platformAttribute(): "windows" | "macos" {
  if (previewAllowed()) return demo.platform;
  return /windows/i.test(navigator.userAgent) ? "windows" : "macos";
}

adoptStyleNonce();
const html = document.documentElement;
html.dataset.platform = platformAttribute();
if (demo.scheme) html.dataset.scheme = demo.scheme;
if (demo.still) html.dataset.still = "";

const container = document.getElementById("root");
if (container) createRoot(container).render(<Root />);

if (isDesktop()) {
  import("./selftest").then((m) => m.maybeRunSelfTest()).catch(() => undefined);
}
