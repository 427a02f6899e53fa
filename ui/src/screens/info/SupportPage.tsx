import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { QrView } from "../../components/qrView";
import { useApp } from "../../app/context";
import { hostAndPath, hostOf } from "../../components/format";
import { pageCache } from "../../components/pageCache";
import { useBusy } from "../../components/useBusy";
import type { CommunityLink } from "../../api/infoTypes";

// The last list outlives the page, so coming back shows it at once.
const remembered = pageCache<CommunityLink[]>();

export function SupportPage() {
  const { state, toast } = useApp();
  const { busy, run } = useBusy();
  const [links, setLinks] = useState<CommunityLink[] | null>(() => remembered.get());

  useEffect(() => {
    let shown = true;
    api.communities().then(
      (list) => {
        if (!shown) return;
        remembered.put(list);
        setLinks(list);
      },
      () => shown && setLinks((current) => current ?? []),
    );
    return () => {
      shown = false;
    };
  }, []);

  const join = (url: string) =>
    run(`join-${url}`, async () => {
      const opened = await api.openCommunity(url);
      toast(opened ? "已打开加群页面" : "沙盒模式：没有真的打开浏览器", "ok");
    });
  const openPage = (kind: "docs" | "site") => run(kind, () => api.openPage(kind));
  const site = state.site;

  return (
    <section className="page" aria-label="客服支持">
      <h1 className="page-title">客服支持</h1>
      {(links ?? []).map((link) => (
        <div key={link.url} className="card sup-card">
          <QrView value={link.url} label={`${link.name}的加群二维码`} />
          <div className="sup-body">
            <h2>{link.name}</h2>
            {link.desc && <p className="sup-desc">{link.desc}</p>}
            <p className="sup-hint">点击按钮加群，或使用手机 QQ 扫描二维码</p>
            <Button variant="solid" busy={busy === `join-${link.url}`} disabled={busy !== null} onClick={() => join(link.url)}>
              一键加群
            </Button>
          </div>
        </div>
      ))}
      <div className="card sup-links">
        <div className="sup-row">
          <div>
            <b>使用教程</b>
            <p className="sup-desc">{site?.docsUrl ? hostAndPath(site.docsUrl) : "暂无"}</p>
          </div>
          <Button size="sm" disabled={!site?.docsUrl || busy !== null} busy={busy === "docs"} onClick={() => openPage("docs")}>打开</Button>
        </div>
        <div className="sup-row">
          <div>
            <b>网站</b>
            <p className="sup-desc">{site ? hostOf(site.origin) : ""}</p>
          </div>
          <Button size="sm" disabled={busy !== null} busy={busy === "site"} onClick={() => openPage("site")}>打开</Button>
        </div>
      </div>
    </section>
  );
}
