// The profile card at the top of the settings page and the "UPDATE_PROFILE" dialog, over the
// cached current-user record that the account check keeps (query key "users:getCurrent").

import { useConvex } from "convex/react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { kCurrentUserKey } from "../../auth/account-sync";
import { refreshCachedUser, useCurrentUser } from "../../auth/current-user";
import { logger } from "../../bootstrap/logger";
import { toasts } from "../../ui/toasts";
import { hostedFunction } from "../../hosted/hooks";
import { windowQueryClient } from "../../hosted/query-cache";
import { useAuthStore, type UserRecord } from "../../stores/account";
import { useModalStore } from "../../stores/modal";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { cn } from "../../ui/cn";
import { Dialog } from "../../ui/dialog";
import { TextArea, TextField } from "../../ui/field";
import { Skeleton } from "../../ui/skeleton";
import { photoProblem } from "./inputs";

const updateProfile = hostedFunction<"mutation">("users:updateProfile");
const uploadProfileImage = hostedFunction<"action">("users:uploadProfileImage");

function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => w.charAt(0).toUpperCase())
    .join("");
}

const kAvatarSizes = {
  64: "size-16 text-title",
  96: "size-24 text-heading",
} as const;

// Decoration inside the button that names it: the initials are drawn, not written, so the button's
// name stays the one it is given.
function Avatar({ user, size }: { user: Pick<UserRecord, "name" | "avatarUrl"> | null; size: keyof typeof kAvatarSizes }) {
  const shape = cn("block shrink-0 rounded-full", kAvatarSizes[size]);
  if (user?.avatarUrl) return <img src={user.avatarUrl} alt="" className={cn(shape, "object-cover")} />;
  return (
    <span
      aria-hidden
      data-initials={initials(user?.name)}
      className={cn(shape, "grid place-items-center bg-surface-selected font-semibold text-accent before:content-[attr(data-initials)]")}
    />
  );
}

/** The avatar as the button that changes it: a ring on hover and focus. */
function AvatarButton({ label, disabled, onClick, children }: { label: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="shrink-0 rounded-full ring-2 ring-transparent transition-shadow enabled:hover:ring-line-strong disabled:cursor-not-allowed disabled:opacity-50"
    >
      {children}
    </button>
  );
}

export function ProfileCard() {
  const { user, loading, error, refetch } = useCurrentUser();
  const open = () => useModalStore.getState().openModal("UPDATE_PROFILE");
  if (loading && !user)
    return (
      <section aria-busy="true" className="flex items-center gap-4 rounded-card border border-line bg-surface-raised p-5 shadow-raised">
        <Skeleton className="size-16 rounded-full" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="h-5 w-40" />
          <Skeleton className="w-3/5" />
        </div>
      </section>
    );
  if (error && !user)
    return (
      <Card>
        <div className="flex items-center gap-4">
          <div className="min-w-0 flex-1">
            <p className="text-body font-medium text-fg">Couldn’t load your profile</p>
            <p className="mt-0.5 text-small text-fg-muted">Check your connection and try again.</p>
          </div>
          <Button onClick={() => void refetch()}>Retry</Button>
        </div>
      </Card>
    );
  return (
    <section data-ph-mask className="flex items-center gap-5 rounded-card border border-line bg-surface-raised p-5 shadow-raised">
      <AvatarButton label="Update profile photo" onClick={open}>
        <Avatar user={user} size={64} />
      </AvatarButton>
      <div className="min-w-0 flex-1">
        <h2 className="flex flex-wrap items-center gap-2 text-title font-semibold text-fg">
          <span className="min-w-0 break-words">{user?.name}</span>
          {user?.userNumber != null ? <Badge>#{user.userNumber}</Badge> : null}
        </h2>
        <p className="mt-1 text-body text-fg-muted">{user?.bio || "Add a short bio so teammates know how you use Zarn."}</p>
        <p className="mt-0.5 truncate text-small text-fg-faint">{user?.email}</p>
      </div>
      <Button onClick={open}>Edit profile</Button>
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
  const formId = useId();
  const close = () => useModalStore.getState().closeModal("UPDATE_PROFILE");

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return setError("Name is required");
    setError(null);
    setSaving(true);
    try {
      await convex.mutation(updateProfile, {
        bio: bio.trim() || null,
        name: trimmed,
      });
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
      const { url } = (await convex.action(uploadProfileImage, {
        bytes,
        contentType: file.type || "application/octet-stream",
      })) as { url: string };
      const answer = (await convex.mutation(updateProfile, {
        avatarUrl: url,
      })) as { user?: Record<string, unknown> } | null;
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
    <Dialog
      open
      onOpenChange={(open) => !open && close()}
      dismissible={!busy}
      title="Update profile"
      description="Choose how your name and profile appear to teammates."
      footer={
        <>
          <Button disabled={busy} onClick={close}>
            Cancel
          </Button>
          <Button type="submit" form={formId} variant="primary" disabled={busy}>
            Save changes
          </Button>
        </>
      }
    >
      <form
        id={formId}
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="flex items-center gap-4">
          <AvatarButton label="Choose a new profile photo" disabled={busy} onClick={() => picker.current?.click()}>
            <Avatar user={{ name, avatarUrl: user?.avatarUrl ?? null }} size={96} />
          </AvatarButton>
          <input ref={picker} type="file" accept="image/*" hidden aria-label="Profile photo file" onChange={(e) => void choose(e.target.files?.[0])} />
          <p className="text-small text-fg-muted">Image up to 5 MB</p>
        </div>
        <TextField label="Name" value={name} placeholder="Your name" onChange={(e) => setName(e.target.value)} />
        <TextArea label="Bio (optional)" rows={3} value={bio} placeholder="A short introduction for your teammates" onChange={(e) => setBio(e.target.value)} />
        {error ? (
          <p role="alert" className="text-small text-danger">
            {error}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
