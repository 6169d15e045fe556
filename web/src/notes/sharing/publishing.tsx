// Copying a note's links and publishing it, as the notes list and the note page both offer them:
// one confirmation each way, unsent edits flushed before publishing, and the note's lists and
// detail refetched afterwards so that the menus show the new state.

import { useRef, useState } from "react";
import { toasts } from "../../ui/toasts";
import { useNotesServices } from "../list/services";
import { PublishConfirmation, UnpublishConfirmation } from "./confirmations";
import { publicLink, teamLink } from "./links";

export const kWaitForSync = "Wait for the note to sync before publishing.";

export function useNoteLinks() {
  const services = useNotesServices();
  const copyLink = async (link: string, done: string) => {
    if (await services.copyText(link)) toasts.success(done);
    else toasts.error("Failed to copy link");
  };
  return {
    copyTeamLink: (noteId: string) => copyLink(teamLink(noteId, services.webAppBase()), "Team link copied"),
    copyPublicLink: (noteId: string) => copyLink(publicLink(noteId, services.webAppBase()), "Public link copied"),
  };
}

/** Each refusal answers the warning to show, or null when the action may go on; it is asked when
 * the confirmation would open and again when it is confirmed. */
export interface PublishRefusals {
  publish(): string | null;
  unpublish(): string | null;
}

export function useNotePublishing(workspaceId: string, refusals: PublishRefusals) {
  const services = useNotesServices();
  const publish = services.hooks.usePublishNote({ workspaceId });
  const unpublish = services.hooks.useUnpublishNote({ workspaceId });
  const [publishTarget, setPublishTarget] = useState<string | null>(null);
  const [unpublishTarget, setUnpublishTarget] = useState<string | null>(null);
  const publishing = useRef(false);

  const refused = (refusal: string | null) => {
    if (refusal) toasts.warning(refusal);
    return !!refusal;
  };

  const runPublish = async (noteId: string) => {
    if (refused(refusals.publish()) || publishing.current) return;
    publishing.current = true;
    try {
      const userId = services.currentUserId();
      // Unsent edits go first: a published page never shows less than the user wrote.
      const flushed = userId ? await services.flushNoteSave({ noteId, userId }).catch(() => false) : true;
      const row = userId && flushed ? await services.getCachedNote(noteId, userId).catch(() => null) : null;
      if (!flushed || (row && !row.synced)) {
        toasts.warning(kWaitForSync);
        return;
      }
      await publish.mutateAsync(noteId);
      toasts.success("Note published");
    } catch {
      toasts.error("Could not publish note");
    } finally {
      publishing.current = false;
      setPublishTarget(null);
    }
  };

  const runUnpublish = async (noteId: string) => {
    if (refused(refusals.unpublish())) return;
    try {
      await unpublish.mutateAsync(noteId);
      toasts.success("Note unpublished");
    } catch {
      toasts.error("Could not unpublish note");
    } finally {
      setUnpublishTarget(null);
    }
  };

  return {
    publishPending: publish.isPending,
    unpublishPending: unpublish.isPending,
    askPublish: (noteId: string) => void (refused(refusals.publish()) || setPublishTarget(noteId)),
    askUnpublish: (noteId: string) => void (refused(refusals.unpublish()) || setUnpublishTarget(noteId)),
    confirmations: (
      <>
        <PublishConfirmation
          open={publishTarget !== null}
          pending={publish.isPending}
          onConfirm={() => publishTarget !== null && void runPublish(publishTarget)}
          onCancel={() => setPublishTarget(null)}
        />
        <UnpublishConfirmation
          open={unpublishTarget !== null}
          pending={unpublish.isPending}
          onConfirm={() => unpublishTarget !== null && void runUnpublish(unpublishTarget)}
          onCancel={() => setUnpublishTarget(null)}
        />
      </>
    ),
  };
}
