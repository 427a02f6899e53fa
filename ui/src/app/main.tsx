import { createRoot } from "react-dom/client";
import { demo, demoStartView } from "../preview/scenario";
import { connectPreview } from "../api/client";
import { isDesktop, previewAllowed } from "../api/ipc";
import { adoptStyleNonce } from "./nonce";
import { Root } from "./Root";
import { setStartView } from "./startView";
import "../styles.css";

export { demo } from "../preview/scenario";

function platformAttribute(): "windows" | "macos" {
  if (previewAllowed()) return demo.platform;
  return /windows/i.test(navigator.userAgent) ? "windows" : "macos";
}

// Outside the window the client answers from the preview module, fetched on first use.
if (previewAllowed()) {
  connectPreview(() => import("../preview/preview"));
  setStartView(demoStartView(demo));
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
