// The Statistics page (`StatsPage`): how much the user has dictated and the time it saved.
import { useParams } from "react-router";
import { PageContainer } from "../ui/page-container";
import { StatsPanel } from "../diagnostics/stats-panel";

export function StatsPage() {
  const { workspaceId = "" } = useParams();
  return (
    <PageContainer title="Your stats" description="See how much you have dictated and the time Zarn has saved you." showBack>
      <StatsPanel workspaceId={workspaceId} retry />
    </PageContainer>
  );
}

export const Component = StatsPage;
