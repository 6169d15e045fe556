// The frame of a workspace page: a header with an optional Back, the title, a description and
// actions, over one readable column that returns to the top on every change of path or query.

import { ArrowLeft } from "lucide-react";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { Button } from "./button";
import { PageColumn, PageHeader } from "./page";
import { paths } from "./paths";

export interface PageContainerProps {
  // A node, so that a title holding the user's own words can carry its mask.
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  showBack?: boolean;
  noScroll?: boolean;
  /** The wide column, for tables and grids that need the window's width. */
  wide?: boolean;
  children?: ReactNode;
}

// What scrolls the content: the nearest ancestor given its own scroll (the page's column), else the
// document.
function scrollerOf(content: HTMLElement): Element | null {
  for (let e: HTMLElement | null = content; e && e !== document.body && e !== document.documentElement; e = e.parentElement) {
    const { overflowY } = getComputedStyle(e);
    if (overflowY === "auto" || overflowY === "scroll") return e;
  }
  return document.scrollingElement;
}

export function PageContainer({ title, description, actions, showBack, noScroll, wide, children }: PageContainerProps) {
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
    <PageColumn wide={wide}>
      <PageHeader
        title={title}
        description={description}
        leading={
          showBack ? (
            <Button variant="ghost" size="sm" onClick={back}>
              <ArrowLeft aria-hidden size={16} />
              Back
            </Button>
          ) : undefined
        }
        actions={actions ? <div className="page-actions flex flex-wrap items-center gap-2">{actions}</div> : undefined}
      />
      <div ref={content} className="flex flex-col gap-6">
        {children}
      </div>
    </PageColumn>
  );
}
