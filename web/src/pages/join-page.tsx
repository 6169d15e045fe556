// The Join page (`JoinPage`): the invitation of an invite link, then joining its workspace.

import { useConvex } from "convex/react";
import { ConvexError } from "convex/values";
import { useState, type ReactNode } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { paths } from "../ui/paths";
import { toasts } from "../ui/toasts";
import { listWorkspaces } from "../auth/workspace-sync";
import { logger } from "../bootstrap/logger";
import { useGatedQuery } from "../hosted/hooks";
import { hosted, refetch, useInvitation } from "../members/hosted";
import { normaliseWorkspace, useAuthStore, useWorkspaceStore } from "../stores/account";
import { Button } from "../ui/button";
import { SkeletonLines } from "../ui/skeleton";
import "../members/members.css";

/** The readable message a service failure carries, else the fallback. */
function messageOr(error: unknown, fallback: string): string {
  const data = error instanceof ConvexError ? (error.data as unknown) : undefined;
  const message = data && typeof data === "object" ? (data as { message?: unknown }).message : undefined;
  return typeof message === "string" && message.trim() ? message.trim() : fallback;
}

function Frame({ title, text, children }: { title: string; text?: string; children?: ReactNode }) {
  return (
    <main className="join-page">
      <section className="flex w-[min(420px,calc(100vw-48px))] flex-col gap-4 rounded-card border border-line bg-surface-raised p-6 shadow-raised">
        <div>
          <h1 data-ph-mask className="text-title font-semibold text-fg">
            {title}
          </h1>
          {text ? (
            <p data-ph-mask className="mt-1 text-body text-fg-muted">
              {text}
            </p>
          ) : null}
        </div>
        {children}
      </section>
    </main>
  );
}

type Outcome = { kind: "member"; id: string; name: string } | { kind: "failed"; message: string } | null;

function JoinPage() {
  const [params] = useSearchParams();
  const token = params.get("token") ?? "";
  const navigate = useNavigate();
  const convex = useConvex();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const invitation = useInvitation(token);
  const loaded = useGatedQuery(listWorkspaces, {}, signedIn) as { workspaces?: unknown[] } | undefined;
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const home = () => navigate("/");

  if (!token)
    return (
      <Frame title="Invalid invite link" text="No invite token was provided. Please check your link and try again.">
        <div className="flex justify-end gap-2">
          <Button onClick={home}>
            Go home
          </Button>
        </div>
      </Frame>
    );

  const join = async () => {
    if (!signedIn) return void navigate(paths.signIn);
    setBusy(true);
    try {
      const answer = (await convex.mutation(hosted.accept, { token })) as { workspace?: { id?: unknown; name?: unknown }; isNewMember?: unknown } | null;
      const id = typeof answer?.workspace?.id === "string" ? answer.workspace.id : null;
      if (!id) throw new Error("no workspace in the answer");
      const name = typeof answer?.workspace?.name === "string" ? answer.workspace.name : "";
      void refetch.workspaceList();
      if (answer?.isNewMember === false) {
        const listed = (loaded?.workspaces ?? []).map((w) => normaliseWorkspace(w as Record<string, unknown>)).find((w) => w.id === id);
        if (listed) {
          useWorkspaceStore.getState().setCurrentWorkspace(listed);
          useAuthStore.getState().setWorkspaceName(listed.name);
          useAuthStore.getState().setIsWorkspaceOwner(listed.type === "PERSONAL");
        }
        return setOutcome({ kind: "member", id, name });
      }
      toasts.success(`Welcome to ${name}!`);
      navigate(paths.page(id, "home"));
    } catch (e) {
      logger.error("join", "Failed to join workspace", e);
      toasts.error("Failed to join workspace");
      setOutcome({ kind: "failed", message: messageOr(e, "We couldn't join this workspace. Please try again.") });
    } finally {
      setBusy(false);
    }
  };

  if (outcome?.kind === "member")
    return (
      <Frame title="You're already a member" text={`You're already a member of ${outcome.name}.`}>
        <div className="flex justify-end gap-2">
          <Button variant="primary" onClick={() => navigate(paths.page(outcome.id, "home"))}>
            Open workspace
          </Button>
        </div>
      </Frame>
    );

  const failure = outcome?.kind === "failed" ? outcome.message : invitation.isError ? messageOr(invitation.error, "Invalid or expired invite link") : null;
  if (failure !== null)
    return (
      <Frame title="Unable to join" text={failure}>
        <div className="flex justify-end gap-2">
          <Button onClick={home}>
            Go home
          </Button>
          <Button
            variant="primary"
            onClick={() => {
              setOutcome(null);
              void invitation.refetch();
            }}
          >
            Try again
          </Button>
        </div>
      </Frame>
    );

  if (!invitation.data)
    return (
      <Frame title="Checking invitation…" text="Making sure this invite link is still valid.">
        <div aria-busy="true">
          <SkeletonLines lines={2} />
        </div>
      </Frame>
    );

  const role = invitation.data.role.toLowerCase();
  return (
    <Frame title={`Join ${invitation.data.workspace.name}`} text="You've been invited to collaborate in this workspace.">
      <dl className="flex gap-2 text-body">
        <dt className="text-fg-muted">Role</dt>
        <dd className="font-medium text-fg">{role.charAt(0).toUpperCase() + role.slice(1)}</dd>
      </dl>
      {signedIn ? null : <p className="text-small text-fg-muted">You'll need to sign in before joining this workspace.</p>}
      <div className="flex justify-end gap-2">
        <Button onClick={home}>
          Not now
        </Button>
        <Button variant="primary" busy={busy} onClick={() => void join()}>
          {signedIn ? "Join workspace" : "Sign in to join"}
        </Button>
      </div>
    </Frame>
  );
}

export const Component = JoinPage;
