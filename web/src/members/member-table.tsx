// The member table: one row per member with the role, the join date and the row's actions. A role
// shows the chosen value at once and goes back to the stored one when the call fails.

import { useConvex } from "convex/react";
import { useState } from "react";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { MoreHorizontal } from "lucide-react";
import { IconButton } from "../ui/button";
import { Card } from "../ui/card";
import { EmptyState } from "../ui/empty-state";
import { Select } from "../ui/select";
import { SkeletonLines } from "../ui/skeleton";
import { hosted, refetch } from "./hosted";
import { relativeDate } from "./relative-date";
import { initials, rowControls, type Member, type MemberEntry, type MemberRole } from "./rules";

const kLog = "members";
const kRoleLabels: Record<MemberRole, string> = { ADMIN: "Admin", MEMBER: "Member" };
const kRoleOptions = (["ADMIN", "MEMBER"] as const).map((r) => ({ value: r, label: kRoleLabels[r] }));

interface RowProps {
  member: Member;
  workspaceId: string;
  myUserId: string | undefined;
  manager: boolean;
  onEntry(entry: "Leave" | "Remove", member: Member): void;
}

function RoleCell({ member, workspaceId, selector }: { member: Member; workspaceId: string; selector: boolean }) {
  const convex = useConvex();
  const [shown, setShown] = useState<MemberRole | null>(null);
  if (member.isOwner) return <span>Owner</span>;
  if (!selector) return <span>{kRoleLabels[member.role]}</span>;
  const change = async (role: MemberRole) => {
    setShown(role);
    try {
      await convex.mutation(hosted.updateMemberRole, { role, userId: member.userId, workspaceId });
      toasts.success("Role updated");
      await refetch.members(workspaceId);
    } catch (e) {
      logger.error(kLog, "Failed to update role", e);
      toasts.error("Failed to update role");
    } finally {
      setShown(null);
    }
  };
  return (
    <Select
      aria-label={`Role of ${member.user.name}`}
      className="min-w-28"
      value={shown ?? member.role}
      disabled={shown !== null}
      onValueChange={(v) => void change(v as MemberRole)}
      options={kRoleOptions}
    />
  );
}

function ActionsMenu({ entries, onPick }: { entries: MemberEntry[]; onPick(entry: MemberEntry): void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative inline-flex" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <IconButton label="Open actions" tooltip={false} size="sm" icon={<MoreHorizontal aria-hidden size={16} />} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} />
      {open ? (
        <div role="menu" className="absolute top-full right-0 z-20 mt-1 flex min-w-40 flex-col rounded-menu border border-line bg-surface-overlay p-1 shadow-overlay">
          {entries.map((entry) => (
            <button
              key={entry}
              type="button"
              role="menuitem"
              className="flex h-8 items-center rounded-item px-2 text-left text-body whitespace-nowrap text-fg hover:bg-surface-hover"
              onClick={() => {
                setOpen(false);
                onPick(entry);
              }}
            >
              {entry}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function MemberRow({ member, workspaceId, myUserId, manager, onEntry }: RowProps) {
  const { roleSelector, entries } = rowControls(member, myUserId, manager);
  const pick = (entry: MemberEntry) => {
    if (entry !== "Copy email") return onEntry(entry, member);
    invokePlugin(pluginCommands.clipboardWriteText, { text: member.user.email })
      .then(() => toasts.success("Email copied to clipboard"))
      .catch((e: unknown) => logger.error(kLog, "Failed to copy email", e));
  };
  return (
    <tr data-member={member.userId} className="border-t border-line">
      <td data-ph-mask className="py-2.5 pr-3 pl-5">
        <div className="flex min-w-0 items-center gap-3">
          <span className="grid size-8 shrink-0 place-items-center rounded-full bg-surface-active text-caption font-semibold text-fg" aria-hidden="true">
            {initials(member.user.name)}
          </span>
          <span className="flex min-w-0 flex-col">
            <span className="truncate text-body font-medium text-fg">
              {member.user.name}
              {member.userId === myUserId ? " (You)" : ""}
            </span>
            <span className="truncate text-small text-fg-muted">{member.user.email}</span>
          </span>
        </div>
      </td>
      <td className="px-3 py-2.5 text-body text-fg">
        <RoleCell member={member} workspaceId={workspaceId} selector={roleSelector} />
      </td>
      <td className="px-3 py-2.5 text-small whitespace-nowrap text-fg-muted">{relativeDate(member.joinedAt) ?? ""}</td>
      <td className="py-2.5 pr-4 pl-3 text-right">
        <ActionsMenu entries={entries} onPick={pick} />
      </td>
    </tr>
  );
}

export function MemberTable(props: { members: Member[] | undefined; loading: boolean } & Omit<RowProps, "member">) {
  const { members, loading, ...row } = props;
  let body;
  if (loading && !members)
    body = (
      <div aria-busy="true" className="px-5 py-4">
        <SkeletonLines />
      </div>
    );
  else if (!members || members.length === 0) body = <EmptyState title="No members yet. Invite someone to get started." />;
  else
    body = (
      <table className="w-full border-collapse">
        <thead>
          <tr className="text-left text-caption text-fg-muted">
            <th className="py-2 pr-3 pl-5 font-medium">Member</th>
            <th className="px-3 py-2 font-medium">Role</th>
            <th className="px-3 py-2 font-medium">Joined</th>
            <th className="py-2 pr-4 pl-3">
              <span className="sr-only">Actions</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {members.map((m) => (
            <MemberRow key={m.userId} member={m} {...row} />
          ))}
        </tbody>
      </table>
    );
  return (
    <Card title="Team Members" flush>
      {body}
    </Card>
  );
}
