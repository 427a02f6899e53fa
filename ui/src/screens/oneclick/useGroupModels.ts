import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { normalizeError } from "../../api/errors";
import type { GroupInfo, ModelEntry } from "../../api/types";

export interface GroupModels {
  groups: GroupInfo[] | null;
  groupsError: string | null;
  group: string | null;
  setGroup: (name: string) => void;
  models: ModelEntry[] | null;
  modelsError: string | null;
  model: string | null;
  setModel: (id: string) => void;
  reloadGroups: () => void;
  reloadModels: () => void;
}

/**
 * The group and model fields of the set-up dialogs. Every model request takes a
 * number; an answer whose number is no longer the latest is dropped, so a quick
 * change of group never shows another group's models.
 */
export function useGroupModels({ loadModels, defaultGroup, defaultModel, clearModelOnGroupChange }: {
  loadModels: (group: string) => Promise<ModelEntry[]>;
  defaultGroup: (groups: GroupInfo[]) => string | null;
  defaultModel: (models: ModelEntry[]) => string | null;
  /** The one-click dialog drops the chosen model at once; the Claude dialog keeps it until the new list arrives. */
  clearModelOnGroupChange: boolean;
}): GroupModels {
  const [groups, setGroups] = useState<GroupInfo[] | null>(null);
  const [groupsError, setGroupsError] = useState<string | null>(null);
  const [group, setGroup] = useState<string | null>(null);
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [modelsError, setModelsError] = useState<string | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const counter = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const latest = useRef({ loadModels, defaultGroup, defaultModel });
  latest.current = { loadModels, defaultGroup, defaultModel };

  const reloadGroups = useCallback(() => {
    setGroupsError(null);
    setGroups(null);
    api.listGroups().then(
      (list) => {
        if (!alive.current) return;
        setGroups(list);
        setGroup((current) => (current && list.some((g) => g.name === current) ? current : latest.current.defaultGroup(list)));
      },
      (reason) => alive.current && setGroupsError(normalizeError(reason).message),
    );
  }, []);

  const reloadModels = useCallback(() => {
    if (!group) return;
    const ticket = ++counter.current;
    setModels(null);
    setModelsError(null);
    if (clearModelOnGroupChange) setModel(null);
    latest.current.loadModels(group).then(
      (list) => {
        if (!alive.current || ticket !== counter.current) return;
        setModels(list);
        setModel(latest.current.defaultModel(list));
      },
      (reason) => {
        if (!alive.current || ticket !== counter.current) return;
        setModelsError(normalizeError(reason).message);
      },
    );
  }, [group, clearModelOnGroupChange]);

  useEffect(reloadGroups, [reloadGroups]);
  useEffect(reloadModels, [reloadModels]);

  return { groups, groupsError, group, setGroup, models, modelsError, model, setModel, reloadGroups, reloadModels };
}
