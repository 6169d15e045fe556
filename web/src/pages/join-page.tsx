// The Join page (`JoinPage`): the invitation of an invite link, then joining its workspace.

import { useConvex } from "convex/react";
import { ConvexError } from "convex/values";
import { useState, type ReactNode } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { paths } from "../app/paths";
import { toasts } from "../app/toasts";
import { listWorkspaces } from "../auth/workspace-sync";
import { logger } from "../bootstrap/logger";
import { useGatedQuery } from "../hosted/hooks";
import { hosted, refetch, useInvitation } from "../members/hosted";
import { normaliseWorkspace, useAuthStore, useWorkspaceStore } from "../stores/account";
import "../members/members.css";

/** The readable message a service failure carries, else the fallback. */
function messageOr(error: unknown, fallback: string): string {
  const data = error instanceof ConvexError ? (error.data as unknown) : undefined;
  const message = data && typeof data === "object" ? (data as { message?: unknown }).message : undefined;
  return typeof message === "string" && message.trim() ? message.trim() : fallback;
}

function Frame({ title, text, children }: { title: string; text?: string; children?: ReactNode }) {
  return (
    <main className="join-page members-scope">
      <section className="card">
        <h1 data-ph-mask>{title}</h1>
        {text ? <p data-ph-mask>{text}</p> : null}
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
        <button type="button" onClick={home}>
          Go home
        </button>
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
        <button type="button" onClick={() => navigate(paths.page(outcome.id, "home"))}>
          Open workspace
        </button>
      </Frame>
    );

  const failure = outcome?.kind === "failed" ? outcome.message : invitation.isError ? messageOr(invitation.error, "Invalid or expired invite link") : null;
  if (failure !== null)
    return (
      <Frame title="Unable to join" text={failure}>
        <button type="button" onClick={home}>
          Go home
        </button>
        <button
          type="button"
          onClick={() => {
            setOutcome(null);
            void invitation.refetch();
          }}
        >
          Try again
        </button>
      </Frame>
    );

  if (!invitation.data)
    return (
      <Frame title="Checking invitation…" text="Making sure this invite link is still valid.">
        <div className="skeleton pulse" aria-busy="true" />
      </Frame>
    );

  const role = invitation.data.role.toLowerCase();
  return (
    <Frame title={`Join ${invitation.data.workspace.name}`} text="You've been invited to collaborate in this workspace.">
      <dl>
        <dt>Role</dt>
        <dd>{role.charAt(0).toUpperCase() + role.slice(1)}</dd>
      </dl>
      {signedIn ? null : <p>You'll need to sign in before joining this workspace.</p>}
      <button type="button" onClick={home}>
        Not now
      </button>
      <button type="button" disabled={busy} aria-busy={busy} onClick={() => void join()}>
        {signedIn ? "Join workspace" : "Sign in to join"}
      </button>
    </Frame>
  );
}

export const Component = JoinPage;
