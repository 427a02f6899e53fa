import { api } from "../../api/client";
import { copyText } from "../../components/clipboard";
import type { Mirror } from "../../api/types";

/**
 * Opens the cloud-drive mirror and copies its extraction code. The copy starts
 * at once, inside the click that called this, because the page may only write
 * the clipboard while handling a user's action; callers call this before they
 * enter their busy guard. Rejects with open_page's error.
 */
export function openMirror(mirror: Mirror, copy: (text: string) => Promise<boolean> = copyText): Promise<string> {
  const copied = mirror.code ? copy(mirror.code) : Promise.resolve(false);
  return copied.then(async (ok) => {
    await api.openPage("codexMirror");
    return ok ? `已打开${mirror.label}，提取码已复制` : `已打开${mirror.label}`;
  });
}
