/**
 * Copies a text. The page's copy command comes first because it works inside
 * the application's window without a permission prompt.
 */
export async function copyText(text: string): Promise<boolean> {
  const previous = document.activeElement;
  let copied = false;
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.className = "copy-buffer";
  try {
    document.body.appendChild(area);
    area.select();
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  } finally {
    area.remove();
    if (previous instanceof HTMLElement) previous.focus();
  }
  if (copied) return true;
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
