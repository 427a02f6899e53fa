import { Button } from "../../components/basics";
import { monthDay } from "../../components/format";
import type { AnnouncementItem } from "../../api/types";

/** The shell loads, sorts and marks the announcements; this page only shows them. */
export function AnnouncementsPage({ items, error, retry }: {
  items: AnnouncementItem[] | null;
  error: string | null;
  retry: () => void;
}) {
  return (
    <section className="page" aria-label="公告">
      <h1 className="page-title">公告</h1>
      {items === null && error !== null ? (
        <div className="news-failed">
          <p role="alert" className="selectable">{error}</p>
          <Button size="sm" onClick={retry}>重试</Button>
        </div>
      ) : items === null ? (
        <div className="card news-list" aria-busy="true" aria-label="正在读取公告" role="status">
          {[62, 84, 48].map((width) => (
            <div key={width} className="news-item">
              <span className="news-mark" />
              <span className="skel news-date-skel" />
              <span className="skel" style={{ width: `${width}%` }} />
            </div>
          ))}
        </div>
      ) : items.length === 0 ? (
        <p className="news-empty">暂无公告</p>
      ) : (
        <ul className="card news-list">
          {items.map((item) => (
            <li key={item.id} className="news-item">
              {item.isNew ? (
                <span className="news-mark" data-new="" role="img" aria-label="未读" />
              ) : (
                <span className="news-mark" />
              )}
              <time className="news-date" dateTime={item.date}>{monthDay(item.date)}</time>
              <div className="news-body">
                <p className="news-content selectable">{item.content}</p>
                {item.extra ? <p className="news-extra selectable">{item.extra}</p> : null}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
