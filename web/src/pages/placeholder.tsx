// Workspace pages that have not landed yet: each shows its title in the page frame.

import { PageContainer } from "../app/page-container";

export function placeholderPage(title: string) {
  return function Placeholder() {
    return (
      <PageContainer title={title}>
        <p className="placeholder">This page is on its way.</p>
      </PageContainer>
    );
  };
}
