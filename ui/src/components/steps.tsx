import type { ReactNode } from "react";
import type { CheckKind } from "./format";
import { StatusMark } from "./basics";

export type StepState = "pending" | "doing" | "done" | "fail";

export interface Step {
  key: string;
  label: string;
  state: StepState;
  note: string | null;
}

export function freshSteps(labels: readonly (readonly [string, string])[]): Step[] {
  return labels.map(([key, label]) => ({ key, label, state: "pending", note: null }));
}

/** Applies a progress event; a step name the list does not know changes nothing. */
export function applyStep(steps: readonly Step[], p: { step: string; state: string; note?: string | null }): Step[] {
  if (p.state !== "doing" && p.state !== "done" && p.state !== "fail") return steps as Step[];
  return steps.map((s) => (s.key === p.step ? { ...s, state: p.state as StepState, note: p.note ? p.note : null } : s));
}

/**
 * Marks where a run failed when the native side did not: the first step still
 * running, else the first still waiting. A step that already failed stays the only one.
 */
export function markFailed(steps: readonly Step[], keepNote = false): Step[] {
  if (steps.some((s) => s.state === "fail")) return steps as Step[];
  const at = steps.findIndex((s) => s.state === "doing");
  const index = at !== -1 ? at : steps.findIndex((s) => s.state === "pending");
  if (index === -1) return steps as Step[];
  return steps.map((s, i) => (i === index ? { ...s, state: "fail", note: keepNote ? s.note : null } : s));
}

/** Every step done, each keeping its note. */
export function allDone(steps: readonly Step[]): Step[] {
  return steps.map((s) => ({ ...s, state: "done" }));
}

const MARK: Record<StepState, CheckKind> = { pending: "pending", doing: "doing", done: "ok", fail: "fail" };

export function StepList({ steps, detail }: { steps: readonly Step[]; detail?: (step: Step) => ReactNode }) {
  return (
    <ol className="steps" aria-live="polite">
      {steps.map((s) => (
        <li key={s.key} className="step" data-state={s.state}>
          <StatusMark kind={MARK[s.state]} />
          <span className="step-text">
            <span className="step-label">{s.label}</span>
            {detail?.(s) ?? (s.note && <span className="step-note selectable">{s.note}</span>)}
          </span>
        </li>
      ))}
    </ol>
  );
}
