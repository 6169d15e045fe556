// The invite-link card of a team workspace's managers: create, renew and copy the reusable link.

import { useConvex } from "convex/react";
import { useState } from "react";
import { setupItem } from "../analytics/contract";
import { toasts } from "../app/toasts";
import { buildConfig } from "../bootstrap/config";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { ConfirmDialog } from "../notes/sharing/confirmations";
import { hosted, joinLinkOf, refetch, useJoinLink } from "./hosted";
import { inviteAddress, isUsableLink } from "./rules";

const kLog = "members";

export function InviteLinkCard({ workspaceId, workspaceName }: { workspaceId: string; workspaceName: string }) {
  const convex = useConvex();
  const link = useJoinLink(workspaceId, true);
  const [creating, setCreating] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const usable = isUsableLink(link.data) ? link.data : null;

  /** A new link's token; null after a failure, which has been said. */
  const create = async (): Promise<string | null> => {
    setCreating(true);
    try {
      const created = joinLinkOf(await convex.mutation(hosted.createLink, { workspaceId }));
      if (!created) throw new Error("no join link in the answer");
      setupItem("invite_link_created");
      toasts.success("Invite link created");
      void refetch.link(workspaceId);
      return created.token;
    } catch (e) {
      logger.error(kLog, "Failed to create invite link", e);
      toasts.error("Failed to create invite link");
      return null;
    } finally {
      setCreating(false);
    }
  };

  const copy = async () => {
    const token = usable?.token ?? (await create());
    if (!token) return;
    try {
      await invokePlugin(pluginCommands.clipboardWriteText, { text: inviteAddress(token, buildConfig.webappUrl()) });
      toasts.success("Link copied to clipboard");
    } catch (e) {
      logger.error(kLog, "Failed to copy link", e);
      toasts.error("Failed to copy link");
    }
  };

  let body;
  if (link.isLoading) body = <div className="skeleton pulse" aria-busy="true" />;
  else if (usable)
    body = (
      <>
        <p data-ph-mask>Share your link to invite people to {workspaceName}</p>
        <div className="card-actions">
          <button type="button" disabled={creating} onClick={() => setConfirming(true)}>
            Refresh
          </button>
          <button type="button" disabled={creating} onClick={() => void copy()}>
            Copy Link
          </button>
        </div>
      </>
    );
  else
    body = (
      <>
        <p>Create a link to invite team members</p>
        <button type="button" disabled={creating} aria-busy={creating} onClick={() => void create()}>
          Create Invite Link
        </button>
      </>
    );

  return (
    <section className="card invite-card" aria-label="Invite Link">
      <h2>Invite Link</h2>
      {body}
      <ConfirmDialog
        open={confirming}
        title="Refresh invite link?"
        text="This will invalidate the current invite link. Anyone with the old link will no longer be able to join."
        confirmLabel="Refresh"
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          void create();
        }}
      />
    </section>
  );
}
