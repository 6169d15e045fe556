// The Members page (`MembersPage`): a team workspace's members, their roles, the invite link, and
// removing people or leaving.

import { useConvex } from "convex/react";
import { useState } from "react";
import { useNavigate, useParams } from "react-router";
import { PageContainer } from "../ui/page-container";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { hosted, refetch, useJoinLink, useMembers, useWorkspace } from "../members/hosted";
import { InviteLinkCard } from "../members/invite-card";
import { MemberTable } from "../members/member-table";
import { isManager, type Member } from "../members/rules";
import { ConfirmDialog } from "../notes/sharing/confirmations";
import { Button } from "../ui/button";
import { EmptyState } from "../ui/empty-state";
import { SkeletonLines } from "../ui/skeleton";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import "../members/members.css";

const kLog = "members";

type Pending = { kind: "Remove" | "Leave"; member: Member } | null;

function MembersPage() {
  const { workspaceId = "" } = useParams();
  const convex = useConvex();
  const navigate = useNavigate();
  const me = useAuthStore((s) => s.user);
  const current = useWorkspaceStore((s) => s.currentWorkspace);
  const members = useMembers(workspaceId);
  const fetched = useWorkspace(workspaceId);
  const [pending, setPending] = useState<Pending>(null);
  const [busy, setBusy] = useState(false);

  const workspace = fetched.data ?? (current?.id === workspaceId ? current : undefined);
  const name = workspace?.name ?? "";
  const mine = members.data?.find((m) => m.userId === me?.id);
  const manager = isManager(mine, me?.role);
  const isTeam = workspace?.type === "TEAM";
  // The invite card reads the same cached query; its failure shows in the page's banner.
  const link = useJoinLink(workspaceId, manager && isTeam);
  const failed = members.isError || fetched.isError || link.isError;

  const confirm = async () => {
    if (!pending) return;
    const { kind, member } = pending;
    setBusy(true);
    try {
      await convex.mutation(hosted.removeMember, { userId: member.userId, workspaceId });
      if (kind === "Remove") {
        toasts.success(`${member.user.name} has been removed`);
        await Promise.all([refetch.members(workspaceId), refetch.workspace(workspaceId)]);
      } else {
        toasts.success(`You have left ${name}`);
        void refetch.workspaceList();
        navigate("/");
      }
    } catch (e) {
      logger.error(kLog, kind === "Remove" ? "Failed to remove member" : "Failed to leave workspace", e);
      toasts.error(kind === "Remove" ? "Failed to remove member" : "Failed to leave workspace");
    } finally {
      setBusy(false);
      setPending(null);
    }
  };

  let body;
  if (!workspace) body = fetched.isLoading ? (
      <div aria-busy="true">
        <SkeletonLines />
      </div>
    ) : null;
  else if (!isTeam) body = <EmptyState title="Team management is only available for team workspaces." />;
  else
    body = (
      <>
        {manager ? <InviteLinkCard workspaceId={workspaceId} workspaceName={name} /> : null}
        <MemberTable
          members={members.data}
          loading={members.isLoading}
          workspaceId={workspaceId}
          myUserId={me?.id}
          manager={manager}
          onEntry={(kind, member) => setPending({ kind, member })}
        />
      </>
    );

  return (
    <PageContainer title="Members" description={workspace ? <span data-ph-mask>People in {name}</span> : undefined}>
      <div className="members-scope flex flex-col gap-6">
        {failed ? (
          <div role="alert" className="flex items-center justify-between gap-3 rounded-control bg-danger-tint px-4 py-2.5">
            <p className="text-body text-danger">Some member details could not be loaded.</p>
            <Button size="sm" onClick={() => void Promise.all([members.refetch(), fetched.refetch(), refetch.link(workspaceId)])}>
              Try again
            </Button>
          </div>
        ) : null}
        {body}
        <ConfirmDialog
          open={pending?.kind === "Remove"}
          title={`Remove ${pending?.member.user.name ?? ""}?`}
          text={`This will remove them from ${name}. They will lose access to all workspace resources.`}
          confirmLabel="Remove"
          pending={busy}
          onCancel={() => setPending(null)}
          onConfirm={() => void confirm()}
        />
        <ConfirmDialog
          open={pending?.kind === "Leave"}
          title={`Leave ${name}?`}
          text="You will lose access to all workspace resources. You'll need a new invite link to rejoin."
          confirmLabel="Leave"
          pending={busy}
          onCancel={() => setPending(null)}
          onConfirm={() => void confirm()}
        />
      </div>
    </PageContainer>
  );
}

export const Component = MembersPage;
