// The profile card at the top of the settings page and the "UPDATE_PROFILE" dialog, over the
// cached current-user record that the account check keeps (query key "users:getCurrent").

import * as Dialog from "@radix-ui/react-dialog";
import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { useEffect, useRef, useState } from "react";
import { currentUserQuery, kCurrentUserKey, normaliseCurrentUser } from "../../auth/account-sync";
import { logger } from "../../bootstrap/logger";
import { toasts } from "../../app/toasts";
import { useQueryGate } from "../../hosted/gate";
import { hostedFunction } from "../../hosted/hooks";
import { windowQueryClient } from "../../hosted/query-cache";
import { useAuthStore, type UserRecord } from "../../stores/account";
import { useModalStore } from "../../stores/modal";
import { photoProblem } from "./inputs";

const updateProfile = hostedFunction<"mutation">("users:updateProfile");
const uploadProfileImage = hostedFunction<"action">("users:uploadProfileImage");

/** The current user as the cache holds it, loaded through the gate. */
export function useCurrentUser() {
  const convex = useConvex();
  const open = useQueryGate();
  const query = useCachedQuery(currentUserQuery(convex, open));
  return { user: normaliseCurrentUser(query.data)?.user ?? null, loading: query.isLoading, error: query.error, refetch: query.refetch };
}

/** Puts fields into the cached answer at once; returns the answer before, for a restore. */
export function patchCachedUser(fields: Partial<UserRecord>): unknown {
  const client = windowQueryClient();
  const before = client.getQueryData(kCurrentUserKey);
  client.setQueryData(kCurrentUserKey, (answer: unknown) => {
    if (!answer || typeof answer !== "object") return answer;
    const a = answer as { user?: Record<string, unknown> };
    return a.user ? { ...a, user: { ...a.user, ...fields } } : answer;
  });
  return before;
}

export function restoreCachedUser(before: unknown): void {
  windowQueryClient().setQueryData(kCurrentUserKey, before);
}

export const refreshCachedUser = () => windowQueryClient().invalidateQueries({ queryKey: kCurrentUserKey });

function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => w.charAt(0).toUpperCase())
    .join("");
}

function Avatar({ user, size }: { user: Pick<UserRecord, "name" | "avatarUrl"> | null; size: number }) {
  const style = { width: size, height: size, borderRadius: "50%" };
  if (user?.avatarUrl) return <img src={user.avatarUrl} alt="" style={style} />;
  return (
    <span className="avatar-initials" style={{ ...style, display: "inline-grid", placeItems: "center" }}>
      {initials(user?.name)}
    </span>
  );
}

export function ProfileCard() {
  const { user, loading, error, refetch } = useCurrentUser();
  const open = () => useModalStore.getState().openModal("UPDATE_PROFILE");
  if (loading && !user) return <section className="profile-card" aria-busy="true" />;
  if (error && !user)
    return (
      <section className="profile-card">
        <p>Couldn’t load your profile</p>
        <p>Check your connection and try again.</p>
        <button type="button" onClick={() => void refetch()}>
          Retry
        </button>
      </section>
    );
  return (
    <section className="profile-card" data-ph-mask>
      <button type="button" aria-label="Update profile photo" onClick={open}>
        <Avatar user={user} size={64} />
      </button>
      <div>
        <h2>
          {user?.name}
          {user?.userNumber != null ? <span className="user-number"> #{user.userNumber}</span> : null}
        </h2>
        <p>{user?.bio || "Add a short bio so teammates know how you use Zarn."}</p>
        <p>{user?.email}</p>
      </div>
      <button type="button" onClick={open}>
        Edit profile
      </button>
    </section>
  );
}

export function UpdateProfileDialog() {
  const convex = useConvex();
  const { user } = useCurrentUser();
  const [name, setName] = useState(user?.name ?? "");
  const [bio, setBio] = useState(user?.bio ?? "");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const filled = useRef(false);
  useEffect(() => {
    if (filled.current || !user) return;
    filled.current = true;
    setName(user.name ?? "");
    setBio(user.bio ?? "");
  }, [user]);
  const busy = saving || uploading;
  const close = () => useModalStore.getState().closeModal("UPDATE_PROFILE");

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return setError("Name is required");
    setError(null);
    setSaving(true);
    try {
      await convex.mutation(updateProfile, { bio: bio.trim() || null, name: trimmed });
      useAuthStore.getState().setUser({ name: trimmed, bio: bio.trim() || null });
      void refreshCachedUser();
      toasts.success("Profile updated");
      close();
    } catch (e) {
      logger.error("profile", "Failed to update profile", e);
      toasts.error("Could not update profile. Please try again.");
    } finally {
      setSaving(false);
    }
  };

  const choose = async (file: File | undefined) => {
    const reset = () => {
      if (picker.current) picker.current.value = "";
    };
    if (!file) return reset();
    const problem = photoProblem(file);
    if (problem) {
      toasts.error(problem);
      return reset();
    }
    setUploading(true);
    try {
      const bytes = await file.arrayBuffer();
      const { url } = (await convex.action(uploadProfileImage, { bytes, contentType: file.type || "application/octet-stream" })) as { url: string };
      const answer = (await convex.mutation(updateProfile, { avatarUrl: url })) as { user?: Record<string, unknown> } | null;
      if (answer?.user) {
        const client = windowQueryClient();
        client.setQueryData(kCurrentUserKey, (old: unknown) => (old && typeof old === "object" ? { ...old, user: answer.user } : { user: answer.user, workspaces: [] }));
      }
      useAuthStore.getState().setUser({ avatarUrl: url });
      void refreshCachedUser();
      toasts.success("Profile image updated");
    } catch (e) {
      logger.error("profile", "Failed to upload image", e);
      toasts.error("Could not upload image. Please try again.");
    } finally {
      setUploading(false);
      reset();
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !busy && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog"
          onEscapeKeyDown={(e) => busy && e.preventDefault()}
          onPointerDownOutside={(e) => busy && e.preventDefault()}
          onInteractOutside={(e) => busy && e.preventDefault()}
        >
          <Dialog.Title>Update profile</Dialog.Title>
          <Dialog.Description>Choose how your name and profile appear to teammates.</Dialog.Description>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <button type="button" aria-label="Choose a new profile photo" disabled={busy} onClick={() => picker.current?.click()}>
              <Avatar user={{ name, avatarUrl: user?.avatarUrl ?? null }} size={96} />
            </button>
            <input ref={picker} type="file" accept="image/*" hidden aria-label="Profile photo file" onChange={(e) => void choose(e.target.files?.[0])} />
            <p>Image up to 5 MB</p>
            <label>
              Name
              <input value={name} placeholder="Your name" onChange={(e) => setName(e.target.value)} />
            </label>
            <label>
              Bio (optional)
              <textarea rows={3} value={bio} placeholder="A short introduction for your teammates" onChange={(e) => setBio(e.target.value)} />
            </label>
            {error ? <p role="alert">{error}</p> : null}
            <button type="button" disabled={busy} onClick={close}>
              Cancel
            </button>
            <button type="submit" disabled={busy}>
              Save changes
            </button>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
