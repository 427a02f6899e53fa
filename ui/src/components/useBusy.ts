import { useMemo, useState } from "react";
import { createBusyGuard, type BusyRun } from "./busy";
import { useApp } from "../app/context";

/** The busy guard of one component: `busy` is the key of the running action. */
export function useBusy(): { busy: string | null; run: BusyRun } {
  const { toast } = useApp();
  const [busy, setBusy] = useState<string | null>(null);
  const run = useMemo(() => createBusyGuard(setBusy, (message) => toast(message, "error")), [toast]);
  return { busy, run };
}
