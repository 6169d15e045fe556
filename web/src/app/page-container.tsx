// The frame of a workspace page: a header with an optional Back, the title, a description and
// actions, over a content area that returns to the top on every change of path or query.

import { useEffect, useRef, type ReactNode } from "react";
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

export function PageContainer({ title, description, actions, showBack, noScroll, children }: PageContainerProps) {
  const { pathname, search } = useLocation();
  const navigate = useNavigate();
  const { workspaceId } = useParams();
  const content = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!noScroll) content.current?.scrollTo({ top: 0 });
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
