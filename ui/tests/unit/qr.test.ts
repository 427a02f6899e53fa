import jsQR from "jsqr";
import { describe, expect, it } from "vitest";
import { qrModules } from "../../src/components/qrView";

/** Paints the modules black on white, with the four-module quiet zone the view draws, and decodes them. */
function decode(modules: boolean[][], scale = 4): string | null {
  const n = modules.length + 8;
  const side = n * scale;
  const data = new Uint8ClampedArray(side * side * 4).fill(255);
  modules.forEach((row, j) => row.forEach((dark, i) => {
    if (!dark) return;
    for (let y = 0; y < scale; y++) {
      for (let x = 0; x < scale; x++) {
        const p = (((j + 4) * scale + y) * side + (i + 4) * scale + x) * 4;
        data[p] = data[p + 1] = data[p + 2] = 0;
      }
    }
  }));
  return jsQR(data, side, side)?.data ?? null;
}

describe("QR view", () => {
  it.each([
    "https://qm.qq.com/q/vorndemo",
    "https://qm.qq.com/cgi-bin/qm/qr?k=AbCdEf0123456789_-xyz&jump_from=webapi&authKey=" + "k".repeat(120),
  ])("encodes %s so that a reader gets it back", (url) => {
    const modules = qrModules(url);
    expect(modules).not.toBeNull();
    expect(decode(modules!)).toBe(url);
  });

  it("picks the smallest version and is the same every time", () => {
    expect(qrModules("https://qm.qq.com/q/vorndemo")!.length).toBe(29); // version 3 at level M
    expect(qrModules("https://qm.qq.com/q/vorndemo")).toEqual(qrModules("https://qm.qq.com/q/vorndemo"));
  });

  it("draws nothing for a text no version holds", () => {
    expect(qrModules("x".repeat(3000))).toBeNull();
  });
});
