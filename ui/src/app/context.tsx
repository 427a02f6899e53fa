import { createContext, useContext } from "react";
import type { StateSnapshot } from "../api/types";
import type { ToastKind } from "./toast";

export interface AppContextValue {
  state: StateSnapshot;
  setState: (state: StateSnapshot) => void;
  toast: (text: string, kind?: ToastKind) => void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp 要在 AppContext 里用");
  return value;
}
