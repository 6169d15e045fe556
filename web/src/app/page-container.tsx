// The frame of a workspace page: a header with an optional Back, the title, a description and
// actions, over a content area that returns to the top on every change of path or query.

import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { paths } from "./paths";

export interface PageContainerProps {
  // A node, so that a title holding the user's own words can carry its mask.
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  showBack?: boolean;
  noScroll?: boolean;
  children?: ReactNode;
}

// What scrolls the content: the content area or the nearest ancestor given its own scroll, else the
// document, which is what scrolls while the frame leaves the page's height alone.
function scrollerOf(content: HTMLElement): Element | null {
  for (let e: HTMLElement | null = content; e && e !== document.body && e !== document.documentElement; e = e.parentElement) {
    const { overflowY } = getComputedStyle(e);
    if (overflowY === "auto" || overflowY === "scroll") return e;
  }
  return document.scrollingElement;
}

export function PageContainer({ title, description, actions, showBack, noScroll, children }: PageContainerProps) {
  const { pathname, search } = useLocation();
  const navigate = useNavigate();
  const { workspaceId } = useParams();
  const content = useRef<HTMLDivElement>(null);
  // Before the paint, so a new page never shows a frame at the last page's offset.
  useLayoutEffect(() => {
    if (!noScroll && content.current) scrollerOf(content.current)?.scrollTo({ top: 0 });
  }, [pathname, search, noScroll]);
  const back = () => {
    const idx = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (idx > 0) navigate(-1);
    else navigate(workspaceId ? paths.page(workspaceId, "home") : "/", { replace: true });
  };
  return (
    <div className="page">
      <header className="page-header">
        {showBack ? (
          <button type="button" onClick={back}>
            Back
          </button>
        ) : null}
        <div>
          <h1>{title}</h1>
          {description ? <p className="page-description">{description}</p> : null}
        </div>
        {actions ? <div className="page-actions">{actions}</div> : null}
      </header>
      <div ref={content} className="page-content">
        {children}
      </div>
    </div>
  );
}
