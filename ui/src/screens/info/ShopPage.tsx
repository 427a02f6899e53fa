import { ExternalLink, RotateCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { Button } from "../../components/basics";
import { useApp } from "../../app/context";
import { normalizeError } from "../../api/errors";
import type { ShopCatalog, ShopItem } from "../../api/infoTypes";
import { pageCache } from "../../components/pageCache";
import { useBusy } from "../../components/useBusy";

// The last catalogue outlives the page, so coming back shows it at once.
const remembered = pageCache<ShopCatalog>();

export function ShopPage() {
  const { toast } = useApp();
  const { busy, run } = useBusy();
  const [catalog, setCatalog] = useState<ShopCatalog | null>(() => remembered.get());
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [category, setCategory] = useState("");

  const load = useCallback((force: boolean) => {
    setLoading(true);
    api.shop(force).then(
      (result) => {
        remembered.put(result);
        setCatalog(result);
        setError(null);
      },
      (reason) => {
        const message = normalizeError(reason).message;
        setError(message);
        if (remembered.get()) toast(message, "error");
      },
    ).finally(() => setLoading(false));
  }, [toast]);

  useEffect(() => load(false), [load]);

  const open = (slug: string | null) =>
    run(`open-${slug ?? "home"}`, async () => {
      const opened = await api.openShop(slug);
      toast(opened ? "已在浏览器中打开商城" : "沙盒模式：没有真的打开浏览器", "ok");
    });

  const groups = catalog?.groups ?? [];
  const effective = groups.some((g) => g.name === category) ? category : "";
  const shown = effective ? groups.filter((g) => g.name === effective) : groups;
  const total = groups.reduce((n, g) => n + g.items.length, 0);

  return (
    <section className="page page-wide" aria-label="AI 代充">
      <div className="page-head">
        <h1 className="page-title">AI 代充</h1>
        <div className="page-actions">
          <Button size="sm" variant="ghost" icon={<ExternalLink size={13} aria-hidden="true" />} disabled={busy !== null} onClick={() => open(null)}>
            商城首页
          </Button>
          <Button size="sm" icon={<RotateCw size={13} aria-hidden="true" />} busy={loading && catalog !== null} busyLabel="正在刷新…" onClick={() => load(true)}>
            刷新
          </Button>
        </div>
      </div>
      {!catalog && error !== null ? (
        <div className="st-failed">
          <p role="alert" className="selectable">{error}</p>
          <Button size="sm" onClick={() => load(true)}>重试</Button>
        </div>
      ) : !catalog ? (
        <div className="shop-grid" aria-busy="true" aria-label="正在读取商品" role="status">
          {Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="card shop-card">
              <span className="shop-cover skel" />
              <div className="shop-body">
                <span className="skel" style={{ width: "70%" }} />
                <span className="skel" style={{ width: "40%" }} />
              </div>
            </div>
          ))}
        </div>
      ) : groups.length === 0 ? (
        <div className="card st-none">暂无在售商品</div>
      ) : (
        <>
          {groups.length > 1 && (
            <div className="mk-vendors" role="tablist" aria-label="商品分类">
              <button type="button" role="tab" aria-selected={effective === ""} onClick={() => setCategory("")}>
                全部 <small>{total}</small>
              </button>
              {groups.map((g) => (
                <button key={g.name} type="button" role="tab" aria-selected={effective === g.name} onClick={() => setCategory(g.name)}>
                  {g.name} <small>{g.items.length}</small>
                </button>
              ))}
            </div>
          )}
          {shown.map((group) => (
            <section key={group.name} className="shop-group" aria-label={group.name}>
              {effective === "" && groups.length > 1 && <h2 className="shop-heading">{group.name}</h2>}
              <div className="shop-grid">
                {group.items.map((item) => (
                  <ProductCard key={item.slug} item={item} busy={busy} onBuy={() => open(item.slug)} />
                ))}
              </div>
            </section>
          ))}
          <p className="st-foot">下单与付款在 Vorn 商城完成</p>
        </>
      )}
    </section>
  );
}

function ProductCard({ item, busy, onBuy }: { item: ShopItem; busy: string | null; onBuy: () => void }) {
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const tags = item.tags.length > 0 ? item.tags : item.detail ? item.detail.split(" · ") : [];
  const picture = item.image !== null && !failed;
  return (
    <div className={item.soldOut ? "card shop-card is-out" : "card shop-card"}>
      <div className={picture && !loaded ? "shop-cover skel" : "shop-cover"}>
        {picture ? (
          <img
            src={item.image!}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            data-loaded={loaded || undefined}
            ref={(img) => {
              if (img?.complete && img.naturalWidth > 0 && !loaded) setLoaded(true);
            }}
            onLoad={() => setLoaded(true)}
            onError={() => setFailed(true)}
          />
        ) : (
          <span className="shop-letter" aria-hidden="true">{item.title.charAt(0)}</span>
        )}
        {item.soldOut && <span className="shop-out">已售罄</span>}
      </div>
      <div className="shop-body">
        <div className="shop-title" title={item.detail ? `${item.title} · ${item.detail}` : item.title}>{item.title}</div>
        {tags.length > 0 && (
          <div className="shop-tags">
            {tags.map((tag) => <span key={tag} className="shop-tag">{tag}</span>)}
          </div>
        )}
        <div className="shop-foot">
          <div>
            <div className="shop-price">{item.price}</div>
            {item.stock && !item.soldOut && <div className="shop-stock">{item.stock}</div>}
          </div>
          {item.soldOut ? (
            <Button size="sm" disabled>已售罄</Button>
          ) : (
            <Button size="sm" variant="solid" busy={busy === `open-${item.slug}`} disabled={busy !== null} onClick={onBuy}>购买</Button>
          )}
        </div>
      </div>
    </div>
  );
}
