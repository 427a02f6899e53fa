import type { NormalizedError } from "./types";

export const FALLBACK_ERROR = "出错了，请再试一次";

function isFilled(text: unknown): text is string {
  return typeof text === "string" && text.trim() !== "";
}

/** Turns whatever a rejected call produced into the one error shape screens use. */
export function normalizeError(reason: unknown): NormalizedError {
  if (isFilled(reason)) return { message: reason, code: null };
  if (reason !== null && typeof reason === "object") {
    const { message, code } = reason as { message?: unknown; code?: unknown };
    if (isFilled(message)) return { message, code: typeof code === "string" ? code : null };
  }
  return { message: FALLBACK_ERROR, code: null };
}

export function isNormalizedError(value: unknown): value is NormalizedError {
  return value !== null && typeof value === "object" && "message" in value && "code" in value;
}
