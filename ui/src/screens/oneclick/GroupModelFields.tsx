import type { ReactNode } from "react";
import { Select } from "../../components/controls";
import { ModelPicker } from "../../components/modelPicker";
import type { GroupModels } from "./useGroupModels";

function Retry({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <p className="error-text selectable" role="alert">
      {error}{" "}
      <button type="button" className="link" onClick={onRetry}>
        重试
      </button>
    </p>
  );
}

export function GroupModelFields({ gm, ids, modelLabel, hint, openList, disabled }: {
  gm: GroupModels;
  ids: { group: string; model: string };
  modelLabel: string;
  hint: ReactNode;
  openList?: boolean;
  disabled?: boolean;
}) {
  const { groups, groupsError, models, modelsError } = gm;
  const noGroups = !!groupsError || (groups !== null && groups.length === 0);
  return (
    <>
      <div className="form-field">
        <label className="form-label" htmlFor={ids.group}>分组</label>
        {groupsError ? (
          <Retry error={groupsError} onRetry={gm.reloadGroups} />
        ) : groups === null ? (
          <span className="select-skel skel" role="status" aria-busy="true" aria-label="正在读取分组" />
        ) : groups.length === 0 ? (
          <p className="form-hint">当前账号暂无可用分组</p>
        ) : (
          <Select
            id={ids.group}
            label="分组"
            value={gm.group}
            disabled={disabled}
            options={groups.map((g) => ({ value: g.name, label: g.name, hint: g.desc || undefined }))}
            onChange={gm.setGroup}
          />
        )}
      </div>
      <div className="form-field">
        <label className="form-label" htmlFor={ids.model}>{modelLabel}</label>
        {modelsError ? (
          <Retry error={modelsError} onRetry={gm.reloadModels} />
        ) : noGroups ? (
          <Select id={ids.model} label={modelLabel} value={null} options={[]} onChange={() => undefined} placeholder="请先选择分组" disabled />
        ) : models === null || groups === null ? (
          <span className="select-skel skel" role="status" aria-busy="true" aria-label="正在读取模型" />
        ) : models.length === 0 ? (
          <p className="form-hint">该分组暂无可用模型</p>
        ) : (
          <ModelPicker id={ids.model} label={modelLabel} models={models} value={gm.model} onChange={gm.setModel} openList={openList} />
        )}
        {hint && <p className="form-hint">{hint}</p>}
      </div>
    </>
  );
}
