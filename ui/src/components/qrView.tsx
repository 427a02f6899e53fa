import qrcode from "qrcode-generator";
import { useMemo } from "react";

/** Dark modules of the text's QR code (smallest version, level M, byte mode), or null when it does not fit. */
export function qrModules(text: string): boolean[][] | null {
  try {
    const code = qrcode(0, "M");
    code.addData(text, "Byte");
    code.make();
    const n = code.getModuleCount();
    return Array.from({ length: n }, (_, row) => Array.from({ length: n }, (_, col) => code.isDark(row, col)));
  } catch {
    return null;
  }
}

/** The code drawn in module units with a quiet zone of four modules on every side. */
export function QrView({ value, size = 132, label }: { value: string; size?: number; label: string }) {
  const modules = useMemo(() => qrModules(value), [value]);
  if (!modules) return null;
  const n = modules.length;
  let path = "";
  modules.forEach((row, j) => row.forEach((dark, i) => {
    if (dark) path += `M${i} ${j}h1v1h-1z`;
  }));
  return (
    <svg className="qr" role="img" aria-label={label} width={size} height={size} viewBox={`-4 -4 ${n + 8} ${n + 8}`} shapeRendering="crispEdges">
      <rect x={-4} y={-4} width={n + 8} height={n + 8} fill="#fff" />
      <path d={path} fill="#000" />
    </svg>
  );
}
