import {
  Activity, Bell, Download, FileText, House, KeyRound, LayoutGrid, MessageCircle, ScrollText, ShoppingBag, Signal,
  Wallet, type LucideIcon,
} from "lucide-react";
import { AccountMenu } from "./AccountMenu";
import type { PageId } from "./pages";

interface NavItem {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

const NAV: { group: string | null; items: NavItem[] }[] = [
  {
    group: null,
    items: [
      { id: "home", label: "工作台", icon: House },
      { id: "logs", label: "使用日志", icon: ScrollText },
      { id: "models", label: "模型广场", icon: LayoutGrid },
      { id: "wallet", label: "钱包", icon: Wallet },
      { id: "keys", label: "API 密钥", icon: KeyRound },
    ],
  },
  {
    group: "服务",
    items: [
      { id: "shop", label: "AI 代充", icon: ShoppingBag },
      { id: "status", label: "服务状态", icon: Signal },
      { id: "announcements", label: "公告", icon: Bell },
      { id: "support", label: "客服支持", icon: MessageCircle },
    ],
  },
  {
    group: "工具",
    items: [
      { id: "config", label: "配置与备份", icon: FileText },
      { id: "diagnose", label: "诊断与修复", icon: Activity },
      { id: "install", label: "安装与更新", icon: Download },
    ],
  },
];

export function Sidebar({ page, setPage, unreadNews, installPip }: {
  page: PageId;
  setPage: (page: PageId) => void;
  unreadNews: boolean;
  installPip: boolean;
}) {
  return (
    <aside className="sidebar">
      <div className="sidebar-top" data-drag-region="">
        <span className="sidebar-name">Vorn</span>
      </div>
      <nav className="nav" aria-label="导航">
        {NAV.map((group, gi) => (
          <div key={gi} className="nav-group" role="group" aria-label={group.group ?? "主要"}>
            {group.group && <div className="nav-heading" aria-hidden="true">{group.group}</div>}
            {group.items.map((item) => {
              const Icon = item.icon;
              const pip =
                item.id === "announcements" && unreadNews ? "有新公告" : item.id === "install" && installPip ? "有新版本" : null;
              return (
                <button
                  key={item.id}
                  type="button"
                  className="nav-item"
                  aria-current={page === item.id ? "page" : undefined}
                  onClick={() => setPage(item.id)}
                >
                  <Icon size={18} strokeWidth={1.7} aria-hidden="true" />
                  <span>{item.label}</span>
                  {pip && <span className="pip" role="img" aria-label={pip} />}
                </button>
              );
            })}
          </div>
        ))}
      </nav>
      <div className="sidebar-foot">
        <AccountMenu onWallet={() => setPage("wallet")} />
      </div>
    </aside>
  );
}
