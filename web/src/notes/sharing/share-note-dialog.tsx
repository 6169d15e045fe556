// The share dialog: add people by e-mail address, and the people who have access, each removable.

import { useState, type FormEvent } from "react";
import { toasts } from "../../ui/toasts";
import { failureMessage, kGenericFailure } from "../../hosted/failures";
import { Button, IconButton } from "../../ui/button";
import { TextField } from "../../ui/field";
import { ListRow } from "../../ui/list-row";
import { Spinner } from "../../ui/spinner";
import { useNotesServices } from "../list/services";
import { UserMinus } from "lucide-react";
import type { NoteShare } from "../list/hooks";

/** The hosted backend's own error text when the failure carries one. */
export function hostedErrorText(error: unknown, fallback: string): string {
  const text = failureMessage(error);
  return text === kGenericFailure ? fallback : text;
}

/** The first letter of a one-word name, else the first letters of its first and last words. */
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  if (words.length === 1) return words[0][0].toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

function ShareRow({ share, noteId, workspaceId }: { share: NoteShare; noteId: string; workspaceId: string }) {
  const { hooks, useIsOnline } = useNotesServices();
  const online = useIsOnline();
  const remove = hooks.useRemoveShare({ noteId, workspaceId });
  const name = share.user?.name?.trim() || share.email;
  return (
    <li className="share-row" data-share-id={share.id}>
      <ListRow
        className="px-1"
        leading={
          <span className="grid size-8 place-items-center rounded-full bg-surface-active text-caption font-semibold text-fg" aria-hidden="true">
            {initials(name)}
          </span>
        }
        title={<span data-ph-mask className="share-name">{name}</span>}
        description={share.user?.name?.trim() ? <span data-ph-mask className="share-email">{share.email}</span> : undefined}
        trailing={
          <IconButton
            label="Remove access"
            icon={<UserMinus aria-hidden size={16} />}
            disabled={!online || remove.isPending}
            onClick={() => remove.mutate(share.id, { onError: (e) => toasts.error(e instanceof Error && e.message ? e.message : "Could not remove access") })}
          />
        }
      />
    </li>
  );
}

export function ShareNoteDialog(props: { noteId: string; noteTitle: string; workspaceId: string; open: boolean; onClose(): void }) {
  const { hooks, useIsOnline } = useNotesServices();
  const online = useIsOnline();
  const [email, setEmail] = useState("");
  const shares = hooks.useNoteShares({ noteId: props.open ? props.noteId : undefined, workspaceId: props.workspaceId });
  const share = hooks.useShareNote({ noteId: props.noteId, workspaceId: props.workspaceId });
  if (!props.open) return null;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (!address || share.isPending) return;
    share.mutate(address, {
      onSuccess: (s) => {
        setEmail("");
        toasts.success(`Shared with ${s.email}`);
      },
      onError: (error) => toasts.error(hostedErrorText(error, "Could not share note")),
    });
  };
  return (
    <>
      <div className="fixed inset-0 z-40 bg-scrim" aria-hidden onClick={props.onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Share note"
        className="share-dialog fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-80px)] w-[min(480px,calc(100vw-48px))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-card border border-line bg-surface-overlay text-fg shadow-overlay"
        onKeyDown={(e) => e.key === "Escape" && props.onClose()}
      >
        <div className="min-h-0 overflow-y-auto px-6 pt-5 pb-6">
          <h2 data-ph-mask className="truncate pr-8 text-title font-semibold text-fg">{`Share “${props.noteTitle.trim() || "Untitled note"}”`}</h2>
          <form onSubmit={submit} className="mt-5 flex items-end gap-2">
            <TextField label="Email" className="min-w-0 flex-1" type="email" placeholder="Add people by email" value={email} onChange={(e) => setEmail(e.target.value)} />
            <Button type="submit" variant="primary" disabled={!online || !email.trim() || share.isPending}>
              Share
            </Button>
          </form>
          {shares.isLoading ? (
            <Spinner label="Loading people" className="mt-4" />
          ) : shares.isError ? (
            <p role="alert" className="mt-4 flex items-center gap-3 rounded-control bg-danger-tint px-3 py-2 text-small text-danger">
              Could not load people{" "}
              <Button size="sm" onClick={() => void shares.refetch()}>
                Retry
              </Button>
            </p>
          ) : shares.data && shares.data.length > 0 ? (
            <ul className="share-list mt-4 flex flex-col">
              {shares.data.map((s) => (
                <ShareRow key={s.id} share={s} noteId={props.noteId} workspaceId={props.workspaceId} />
              ))}
            </ul>
          ) : null}
        </div>
        <div className="flex shrink-0 justify-end gap-2 border-t border-line px-6 py-4">
          <Button onClick={props.onClose}>Close</Button>
        </div>
      </div>
    </>
  );
}
