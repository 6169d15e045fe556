// The invite-link card of a team workspace's managers: create, renew and copy the reusable link.

import { useConvex } from "convex/react";
import { useState } from "react";
import { setupItem } from "../analytics/contract";
import { toasts } from "../ui/toasts";
import { buildConfig } from "../bootstrap/config";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { ConfirmDialog } from "../notes/sharing/confirmations";
import { Button } from "../ui/button";
import { Card } from "../ui/card";
import { SkeletonLines } from "../ui/skeleton";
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
  if (link.isLoading) body = (
      <div aria-busy="true">
        <SkeletonLines lines={2} />
      </div>
    );
  else if (usable)
    body = (
      <>
        <p data-ph-mask className="text-body text-fg-muted">
          Share your link to invite people to {workspaceName}
        </p>
        <div className="mt-4 flex gap-2">
          <Button disabled={creating} onClick={() => setConfirming(true)}>
            Refresh
          </Button>
          <Button variant="primary" disabled={creating} onClick={() => void copy()}>
            Copy Link
          </Button>
        </div>
      </>
    );
  else
    body = (
      <>
        <p className="text-body text-fg-muted">Create a link to invite team members</p>
        <Button variant="primary" className="mt-4" busy={creating} onClick={() => void create()}>
          Create Invite Link
        </Button>
      </>
    );

  return (
    <Card title="Invite Link">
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
    </Card>
  );
}
