// The member table: one row per member with the role, the join date and the row's actions. A role
// shows the chosen value at once and goes back to the stored one when the call fails.

import { useConvex } from "convex/react";
import { useState } from "react";
import { toasts } from "../app/toasts";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { hosted, refetch } from "./hosted";
import { relativeDate } from "./relative-date";
import { initials, rowControls, type Member, type MemberEntry, type MemberRole } from "./rules";

const kLog = "members";
const kRoleLabels: Record<MemberRole, string> = { ADMIN: "Admin", MEMBER: "Member" };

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
    <select aria-label={`Role of ${member.user.name}`} value={shown ?? member.role} disabled={shown !== null} onChange={(e) => void change(e.target.value as MemberRole)}>
      <option value="ADMIN">Admin</option>
      <option value="MEMBER">Member</option>
    </select>
  );
}

function ActionsMenu({ entries, onPick }: { entries: MemberEntry[]; onPick(entry: MemberEntry): void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="row-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button type="button" aria-label="Open actions" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open ? (
        <div role="menu" className="row-menu-list">
          {entries.map((entry) => (
            <button
              key={entry}
              type="button"
              role="menuitem"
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
    <tr data-member={member.userId}>
      <td data-ph-mask>
        <span className="avatar-initials" aria-hidden="true">
          {initials(member.user.name)}
        </span>
        <span className="member-name">
          {member.user.name}
          {member.userId === myUserId ? " (You)" : ""}
        </span>
        <span className="member-email">{member.user.email}</span>
      </td>
      <td>
        <RoleCell member={member} workspaceId={workspaceId} selector={roleSelector} />
      </td>
      <td>{relativeDate(member.joinedAt) ?? ""}</td>
      <td>
        <ActionsMenu entries={entries} onPick={pick} />
      </td>
    </tr>
  );
}

export function MemberTable(props: { members: Member[] | undefined; loading: boolean } & Omit<RowProps, "member">) {
  const { members, loading, ...row } = props;
  if (loading && !members) return <div className="skeleton" aria-busy="true" />;
  if (!members || members.length === 0) return <p className="empty-state">No members yet. Invite someone to get started.</p>;
  return (
    <table className="member-table">
      <thead>
        <tr>
          <th>Member</th>
          <th>Role</th>
          <th>Joined</th>
          <th>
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
}
