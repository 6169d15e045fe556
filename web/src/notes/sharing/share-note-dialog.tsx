// The share dialog: add people by e-mail address, and the people who have access, each removable.

import { useState, type FormEvent } from "react";
import { toasts } from "../../app/toasts";
import { failureMessage, kGenericFailure } from "../../hosted/failures";
import { useNotesServices } from "../list/services";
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
      <span className="avatar" aria-hidden="true">
        {initials(name)}
      </span>
      <span data-ph-mask>
        <span className="share-name">{name}</span>
        {share.user?.name?.trim() ? <small className="share-email">{share.email}</small> : null}
      </span>
      <button
        type="button"
        aria-label="Remove access"
        disabled={!online || remove.isPending}
        onClick={() => remove.mutate(share.id, { onError: (e) => toasts.error(e instanceof Error && e.message ? e.message : "Could not remove access") })}
      >
        Remove access
      </button>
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
    <div role="dialog" aria-modal="true" aria-label="Share note" className="dialog share-dialog" onKeyDown={(e) => e.key === "Escape" && props.onClose()}>
      <h2 data-ph-mask>{`Share “${props.noteTitle.trim() || "Untitled note"}”`}</h2>
      <form onSubmit={submit}>
        <label>
          Email
          <input type="email" placeholder="Add people by email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <button type="submit" disabled={!online || !email.trim() || share.isPending}>
          Share
        </button>
      </form>
      {shares.isLoading ? (
        <div role="status" className="spinner" aria-label="Loading people" />
      ) : shares.isError ? (
        <p role="alert">
          Could not load people{" "}
          <button type="button" onClick={() => void shares.refetch()}>
            Retry
          </button>
        </p>
      ) : shares.data && shares.data.length > 0 ? (
        <ul className="share-list">
          {shares.data.map((s) => (
            <ShareRow key={s.id} share={s} noteId={props.noteId} workspaceId={props.workspaceId} />
          ))}
        </ul>
      ) : null}
      <button type="button" onClick={props.onClose}>
        Close
      </button>
    </div>
  );
}
