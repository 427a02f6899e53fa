import { ChevronRight } from "lucide-react";
import { useState } from "react";
import { Segmented } from "../../components/controls";
import { useApp } from "../../app/context";
import { monthDay } from "../../components/format";
import type { AnnouncementItem } from "../../api/types";
import { ClaudePanel } from "./ClaudePanel";
import { CodexPanel, type CodexPanelProps } from "./CodexPanel";
import { firstLine, readTool, storeTool, type Tool } from "./homeRules";
import { startView } from "../../app/startView";

const TOOLS = [
  { value: "codex", label: "Codex" },
  { value: "claude", label: "Claude Code" },
];

export interface HomeScreenProps extends CodexPanelProps {
  news: AnnouncementItem | null;
  onNews: () => void;
}

export function HomeScreen({ news, onNews, ...codex }: HomeScreenProps) {
  const { state } = useApp();
  const [tool, setTool] = useState<Tool>(() =>
    startView().tool === "claude" ? "claude" : readTool(state.sandbox) ?? "codex",
  );
  const choose = (value: string) => {
    const next: Tool = value === "claude" ? "claude" : "codex";
    setTool(next);
    storeTool(state.sandbox, next);
  };
  return (
    <section className="page home" aria-label="工作台">
      <h1 className="visually-hidden">工作台</h1>
      <div className="tool-switch">
        <Segmented label="工具" value={tool} options={TOOLS} onChange={choose} />
      </div>
      <div className="tool-panel" hidden={tool !== "codex"}>
        <CodexPanel {...codex} />
      </div>
      <div className="tool-panel" hidden={tool !== "claude"}>
        <ClaudePanel onWallet={codex.onWallet} />
      </div>
      {news && (
        <footer className="home-foot">
          <button type="button" className="news" onClick={onNews}>
            <span className="num muted">{monthDay(news.date)}</span>
            <span className="news-text">{firstLine(news.content)}</span>
            <ChevronRight size={14} aria-hidden="true" />
          </button>
        </footer>
      )}
    </section>
  );
}
