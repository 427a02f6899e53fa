// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText } from "../../src/components/clipboard";
import { ConfirmDialog, Modal } from "../../src/components/dialog";
import { PillGroup, Segmented } from "../../src/components/controls";
import { useApp } from "../../src/app/context";

afterEach(cleanup);

const OPTIONS = [
  { value: "low", label: "低" },
  { value: "medium", label: "中" },
  { value: "high", label: "高" },
];

function SegmentedHarness({ start, onChange }: { start: string; onChange?: (v: string) => void }) {
  const [value, setValue] = useState(start);
  return (
    <Segmented
      label="推理强度"
      value={value}
      options={OPTIONS}
      onChange={(v) => {
        setValue(v);
        onChange?.(v);
      }}
    />
  );
}

const checked = () => screen.getAllByRole("radio").map((r) => r.getAttribute("aria-checked") === "true");
const tabbable = () => screen.getAllByRole("radio").map((r) => r.tabIndex === 0);

describe("segmented control", () => {
  it.each([
    ["medium", "ArrowRight", "high"],
    ["medium", "ArrowDown", "high"],
    ["high", "ArrowRight", "low"],
    ["low", "ArrowLeft", "high"],
    ["medium", "ArrowUp", "low"],
    ["nothing", "ArrowRight", "medium"],
  ])("from %s, %s selects %s and moves the focus there", (start, key, expected) => {
    const onChange = vi.fn();
    render(<SegmentedHarness start={start} onChange={onChange} />);
    const group = screen.getByRole("radiogroup", { name: "推理强度" });
    fireEvent.keyDown(group, { key });
    expect(onChange).toHaveBeenCalledWith(expected);
    const index = OPTIONS.findIndex((o) => o.value === expected);
    expect(checked()).toEqual(OPTIONS.map((_, i) => i === index));
    expect(tabbable()).toEqual(OPTIONS.map((_, i) => i === index));
    expect(document.activeElement).toBe(screen.getAllByRole("radio")[index]);
  });

  it("a value matching no option shows the first one selected", () => {
    render(<SegmentedHarness start="nothing" />);
    expect(checked()).toEqual([true, false, false]);
  });
});

describe("pill radio group", () => {
  function PillHarness({ start, onChange }: { start: string | null; onChange: (v: string) => void }) {
    const [value, setValue] = useState(start);
    return (
      <PillGroup
        label="金额"
        value={value}
        options={[{ value: "10", label: "10" }, { value: "50", label: "50", note: "9.5 折" }]}
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
        extra={<input aria-label="其他金额" />}
      />
    );
  }

  it("moves with left and right only, and never from the input", () => {
    const onChange = vi.fn();
    render(<PillHarness start={null} onChange={onChange} />);
    expect(tabbable()).toEqual([true, false]);
    expect(checked()).toEqual([false, false]);
    fireEvent.keyDown(screen.getByLabelText("其他金额"), { key: "ArrowRight" });
    fireEvent.keyDown(screen.getAllByRole("radio")[0], { key: "ArrowDown" });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getAllByRole("radio")[0], { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith("50");
    fireEvent.keyDown(screen.getAllByRole("radio")[1], { key: "ArrowRight" });
    expect(onChange).toHaveBeenLastCalledWith("10");
    expect(checked()).toEqual([true, false]);
  });
});

describe("dialogs", () => {
  it.each([
    [false, true],
    [true, false],
  ])("confirm dialog busy=%s: Escape closes it: %s", async (busy, closes) => {
    const onOpenChange = vi.fn();
    render(
      <ConfirmDialog open onOpenChange={onOpenChange} title="切换官方登录？" confirmLabel="切换" busy={busy} onConfirm={() => undefined} />,
    );
    const dialog = await screen.findByRole("dialog");
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onOpenChange.mock.calls.some(([open]) => open === false)).toBe(closes);
    expect(screen.getByRole("button", { name: "取消" }).hasAttribute("disabled")).toBe(busy);
  });

  it("gives the focus back to what had it before opening", async () => {
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>打开</button>
          <Modal open={open} onOpenChange={setOpen} title="标题">
            <button onClick={() => setOpen(false)}>完成</button>
          </Modal>
        </>
      );
    }
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "打开" });
    opener.focus();
    fireEvent.click(opener);
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("copy to clipboard", () => {
  function setClipboard(writeText: ((t: string) => Promise<void>) | undefined) {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: writeText ? { writeText } : undefined,
    });
  }

  it.each([
    ["the copy command works", () => true, undefined, true],
    ["the copy command fails, the clipboard writer works", () => false, () => Promise.resolve(), true],
    ["the copy command throws, the clipboard writer works", () => {
      throw new Error("no");
    }, () => Promise.resolve(), true],
    ["both fail", () => false, () => Promise.reject(new Error("denied")), false],
    ["the copy command throws and there is no clipboard writer", () => {
      throw new Error("no");
    }, undefined, false],
  ])("%s", async (_name, exec, writeText, expected) => {
    const before = document.createElement("input");
    document.body.append(before);
    before.focus();
    (document as unknown as { execCommand: () => boolean }).execCommand = exec;
    setClipboard(writeText);
    await expect(copyText("sk-abc")).resolves.toBe(expected);
    expect(document.activeElement).toBe(before);
    expect(document.querySelector("textarea")).toBeNull();
    before.remove();
  });
});

describe("application context", () => {
  it("refuses to be used outside the context", () => {
    function Reader() {
      useApp();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Reader />)).toThrow("useApp 要在 AppContext 里用");
  });
});
