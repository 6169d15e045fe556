// The hosted calls of the members and join pages, as cached queries under the query gate.

import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex, useConvexAuth } from "convex/react";
import { useOnline, useQueryGate } from "../hosted/gate";
import { hostedFunction } from "../hosted/hooks";
import { windowQueryClient } from "../hosted/query-cache";
import { normaliseWorkspace, type Workspace } from "../stores/account";
import { normaliseMember, type JoinLink, type Member, type MemberRole } from "./rules";

export const hosted = {
  memberDetails: hostedFunction<"query">("workspaces:memberDetails"),
  getWorkspace: hostedFunction<"query">("workspaces:get"),
  updateMemberRole: hostedFunction<"mutation">("workspaces:updateMemberRole"),
  removeMember: hostedFunction<"mutation">("workspaces:removeMember"),
  activeLink: hostedFunction<"query">("joinLinks:active"),
  createLink: hostedFunction<"mutation">("joinLinks:create"),
  preview: hostedFunction<"query">("joinLinks:preview"),
  accept: hostedFunction<"mutation">("joinLinks:accept"),
};

export const keys = {
  members: (workspaceId: string) => ["workspaces:memberDetails", workspaceId] as const,
  workspace: (workspaceId: string) => ["workspaces:get", workspaceId] as const,
  link: (workspaceId: string) => ["joinLinks:active", workspaceId] as const,
  preview: (token: string) => ["joinLinks:preview", token] as const,
  workspaceList: ["workspaces:listForCurrentUser"] as const,
};

const field = (answer: unknown, name: string): unknown => (answer && typeof answer === "object" ? (answer as Record<string, unknown>)[name] : undefined);

export function useMembers(workspaceId: string) {
  const convex = useConvex();
  const open = useQueryGate(!!workspaceId);
  return useCachedQuery({
    queryKey: keys.members(workspaceId),
    queryFn: async (): Promise<Member[]> => {
      const list = field(await convex.query(hosted.memberDetails, { workspaceId }), "members");
      return Array.isArray(list) ? list.map(normaliseMember).filter((m): m is Member => m !== null) : [];
    },
    enabled: open,
  });
}

export function useWorkspace(workspaceId: string) {
  const convex = useConvex();
  const open = useQueryGate(!!workspaceId);
  return useCachedQuery({
    queryKey: keys.workspace(workspaceId),
    queryFn: async (): Promise<Workspace | null> => {
      const w = field(await convex.query(hosted.getWorkspace, { workspaceId }), "workspace");
      return w && typeof w === "object" ? normaliseWorkspace(w as Record<string, unknown>) : null;
    },
    enabled: open,
    staleTime: 60_000,
  });
}

export function useJoinLink(workspaceId: string, enabled: boolean) {
  const convex = useConvex();
  const open = useQueryGate(!!workspaceId && enabled);
  return useCachedQuery({
    queryKey: keys.link(workspaceId),
    queryFn: async (): Promise<JoinLink | null> => joinLinkOf(await convex.query(hosted.activeLink, { workspaceId })),
    enabled: open,
  });
}

export function joinLinkOf(answer: unknown): JoinLink | null {
  const l = field(answer, "joinLink");
  if (!l || typeof l !== "object" || typeof (l as { token?: unknown }).token !== "string") return null;
  const { token, expiresAt, revokedAt } = l as Record<string, unknown>;
  const when = (v: unknown) => (typeof v === "number" || typeof v === "string" ? v : null);
  return { token: token as string, expiresAt: when(expiresAt), revokedAt: when(revokedAt) };
}

export interface Invitation {
  workspace: { id: string; name: string };
  role: string;
}

/** Readable signed out too: an invitee may sign in only after seeing what they are asked to join. */
export function useInvitation(token: string) {
  const convex = useConvex();
  const auth = useConvexAuth();
  const online = useOnline();
  const open = !!token && online && !auth.isLoading;
  return useCachedQuery({
    queryKey: keys.preview(token),
    queryFn: async (): Promise<Invitation> => {
      const answer = await convex.query(hosted.preview, { token });
      const w = field(answer, "workspace") as { id?: unknown; name?: unknown } | undefined;
      if (!w || typeof w.id !== "string") throw new Error("Invalid or expired invite link");
      return { workspace: { id: w.id, name: typeof w.name === "string" ? w.name : "" }, role: String(field(answer, "role") ?? "MEMBER") };
    },
    enabled: open,
    retry: false,
  });
}

export const refetch = {
  members: (workspaceId: string) => windowQueryClient().invalidateQueries({ queryKey: keys.members(workspaceId) }),
  workspace: (workspaceId: string) => windowQueryClient().invalidateQueries({ queryKey: keys.workspace(workspaceId) }),
  link: (workspaceId: string) => windowQueryClient().invalidateQueries({ queryKey: keys.link(workspaceId) }),
  workspaceList: () => windowQueryClient().invalidateQueries({ queryKey: keys.workspaceList }),
};

export type { MemberRole };
