import * as Menu from "@radix-ui/react-dropdown-menu";
import { LogOut, UserRound, Wallet } from "lucide-react";
import { api } from "../api/client";
import { Spinner } from "../components/basics";
import { useApp } from "./context";
import { useBusy } from "../components/useBusy";
import { startView } from "./startView";

const PRODUCT = "Vorn";

function firstChar(text: string | undefined | null): string {
  const first = text ? Array.from(text.trim())[0] : undefined;
  return first ? first.toUpperCase() : "";
}

export function AccountMenu({ onWallet }: { onWallet: () => void }) {
  const { state, setState, toast } = useApp();
  const { busy, run } = useBusy();
  const account = state.account;
  const avatar = firstChar(account?.displayName) || firstChar(account?.username) || PRODUCT[0];
  const name = account ? account.emailMasked || account.username : "未登录";

  const logout = () =>
    run("logout", async () => {
      await api.logout();
      setState(await api.getState());
    });

  const openAccount = () => {
    api.openPage("account").catch((reason: { message: string }) => toast(reason.message, "error"));
  };

  // Preview only: the menu starts open without taking the focus.
  const startOpen = startView().open === "account-menu";
  const keepFocus = startOpen ? { onOpenAutoFocus: (e: Event) => e.preventDefault() } : {};

  return (
    <Menu.Root defaultOpen={startOpen} modal={!startOpen}>
      <Menu.Trigger className="account" aria-label={`账户：${name}`}>
        <span className="avatar" aria-hidden="true">{avatar}</span>
        <span className="account-text">
          <span className="account-name">{name}</span>
          {account && <span className="account-balance">余额 {account.balanceText}</span>}
        </span>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu account-menu" side="top" align="start" sideOffset={6} loop {...keepFocus}>
          <Menu.Item className="menu-item" onSelect={openAccount}>
            <UserRound size={16} aria-hidden="true" />
            我的账户
          </Menu.Item>
          <Menu.Item className="menu-item" onSelect={onWallet}>
            <Wallet size={16} aria-hidden="true" />
            钱包与充值
          </Menu.Item>
          <Menu.Separator className="menu-sep" />
          <Menu.Item
            className="menu-item"
            disabled={busy === "logout"}
            onSelect={(e) => {
              e.preventDefault();
              void logout();
            }}
          >
            {busy === "logout" ? <Spinner size={16} /> : <LogOut size={16} aria-hidden="true" />}
            退出登录
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
