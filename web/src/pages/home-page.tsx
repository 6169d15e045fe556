// The Home page (`HomePage`): in the personal workspace the greeting, the ranking badge, the
// statistics image, the setup checklist and the clips; in a team workspace the start card and the
// most recent notes.

import confetti from "canvas-confetti";
import { useEffect, useMemo, useRef, type ReactNode } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { useAnalyticsStore } from "../analytics/activation";
import { teamFigures } from "../analytics/contract";
import { getCurrentUser } from "../auth/account-sync";
import { listWorkspaces } from "../auth/workspace-sync";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { PageContainer } from "../app/page-container";
import { paths } from "../app/paths";
import { hostedFunction, useGatedQuery } from "../hosted/hooks";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { useIntentStore, usePermissionsStore } from "../stores/simple";
import { StatsPanel } from "../diagnostics/stats-panel";
import { useMembers } from "../members/hosted";
import { relativeTime } from "../notes/list/format";
import { isManager } from "../members/rules";
import { downloadOutcomeText, onDownloadOutcome } from "../diagnostics/logs";
import { ClipHistory } from "./clips/clip-history";
import { PartBoundary } from "./home/part-boundary";
import { checklistOrder, greeting, isStatsImage, kConfetti, type ChecklistItemId } from "./home/home-logic";
import { RankingPill, shareStatsImage, type Ranking, type ShareStats } from "./home/share-stats";
import { dictionaryWords, snippets, useResourceList } from "./resources/resources";

const getRanking = hostedFunction<"query">("stats:getUserUsageRanking");
const getStats = hostedFunction<"query">("stats:getUserStats");
const goLiveStatus = hostedFunction<"query">("workspaces:goLiveStatus");

function rankingOf(answer: unknown): Ranking | null {
  const a = answer as { bestRank?: Ranking | null; rank?: number; period?: string } | null | undefined;
  const best = a?.bestRank ?? (typeof a?.rank === "number" ? (a as Ranking) : null);
  return best && typeof best.rank === "number" ? best : null;
}

// The greeting names the user, so session recordings see it masked.
function useGreeting(): ReactNode {
  const answer = useGatedQuery(getCurrentUser, {}) as { user?: { name?: string | null } } | null | undefined;
  return <span data-ph-mask>{greeting(answer === undefined ? undefined : (answer?.user ?? null))}</span>;
}

function RankingBadge({ ranking }: { ranking: Ranking }) {
  const badge = useRef<HTMLButtonElement>(null);
  const burst = () => {
    const r = badge.current?.getBoundingClientRect();
    if (!r) return;
    void confetti({ ...kConfetti, origin: { x: (r.left + r.width / 2) / window.innerWidth, y: (r.top + r.height / 2) / window.innerHeight } });
  };
  return (
    <button ref={badge} type="button" className="ranking-badge" onClick={burst}>
      <RankingPill ranking={ranking} size={14} />
    </button>
  );
}

function SetupChecklist({ workspaceId }: { workspaceId: string }) {
  const navigate = useNavigate();
  const intent = useIntentStore((s) => s.intent);
  const teamMode = useIntentStore((s) => s.teamMode);
  const screenRecording = usePermissionsStore((s) => s.permissionsGranted.screenRecording);
  const dismissed = useAnalyticsStore((s) => (s as unknown as { setupListDismissed: boolean }).setupListDismissed);
  const words = useResourceList(dictionaryWords, workspaceId);
  const snips = useResourceList(snippets, workspaceId);
  const workspaces = useGatedQuery(listWorkspaces, {}) as Array<{ type?: string }> | { workspaces?: Array<{ type?: string }> } | undefined;
  const openModal = useModalStore((s) => s.openModal);

  useEffect(() => {
    const check = () =>
      void invokePlugin<boolean>(pluginCommands.checkScreenRecordingPermission)
        .then((granted) => usePermissionsStore.getState().setPermission("screenRecording", granted === true))
        .catch((e: unknown) => logger.error("home", "Failed to check screen recording permission", e));
    check();
    window.addEventListener("focus", check);
    return () => window.removeEventListener("focus", check);
  }, []);

  const list = Array.isArray(workspaces) ? workspaces : (workspaces?.workspaces ?? []);
  const done: Record<ChecklistItemId, boolean> = {
    word: (words.data?.length ?? 0) > 0,
    snippet: (snips.data?.length ?? 0) > 0,
    "meeting-audio": screenRecording,
    team: list.some((w) => w.type === "TEAM"),
  };
  const items = checklistOrder(intent, teamMode);
  if (dismissed || items.every((i) => done[i.id])) return null;
  const act: Record<ChecklistItemId, () => void> = {
    word: () => void navigate(paths.page(workspaceId, "vocabulary")),
    snippet: () => void navigate(paths.page(workspaceId, "snippets")),
    "meeting-audio": () => void navigate(`${paths.onboarding}?from=settings`),
    team: () => openModal("CREATE_WORKSPACE"),
  };
  return (
    <section className="setup-checklist">
      <header>
        <h2>Set up Zarn</h2>
        <button type="button" onClick={() => useAnalyticsStore.getState().dismissSetupList()}>
          Dismiss
        </button>
      </header>
      <ol>
        {items.map((item) => (
          <li key={item.id} data-item={item.id} className={done[item.id] ? "done" : undefined}>
            {done[item.id] ? (
              <>
                <s>{item.title}</s> <span className="badge">Done</span>
              </>
            ) : (
              <>
                <span>{item.title}</span>
                <button type="button" onClick={act[item.id]}>
                  {item.action}
                </button>
              </>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}

function StatsActions({ workspaceId }: { workspaceId: string }) {
  const ranking = rankingOf(useGatedQuery(getRanking, {}));
  const statsAnswer = useGatedQuery(getStats, { workspaceId }) as { stats?: ShareStats } | null | undefined;
  const stats = statsAnswer?.stats ?? null;
  // The image is saved by the shell, which alone knows whether it landed; other downloads of the
  // page (a clip's audio) keep the shell's own words.
  useEffect(
    () =>
      onDownloadOutcome((outcome) => {
        const image = isStatsImage(outcome.name);
        if (outcome.ok) return void toast.success(image ? "Stats image downloaded." : downloadOutcomeText(outcome));
        if (image) logger.error("share-stats", "Failed to save share image", outcome.error);
        toast.error(downloadOutcomeText(outcome));
      }),
    [],
  );
  const share = async () => {
    if (!stats) return;
    try {
      await shareStatsImage(stats, ranking);
    } catch (e) {
      logger.error("share-stats", "Failed to generate share image", e);
      toast.error("Could not generate share image. Please try again.");
    }
  };
  return (
    <>
      {ranking ? <RankingBadge ranking={ranking} /> : null}
      <button type="button" aria-label="Download stats image" disabled={!stats} onClick={() => void share()}>
        Share stats
      </button>
    </>
  );
}

const kShareDisabled = (
  <button type="button" aria-label="Download stats image" disabled>
    Share stats
  </button>
);

function PersonalHome({ workspaceId }: { workspaceId: string }) {
  const title = useGreeting();
  return (
    <PageContainer
      title={title}
      actions={
        <PartBoundary part="statistics" fallback={kShareDisabled}>
          <StatsActions workspaceId={workspaceId} />
        </PartBoundary>
      }
    >
      <PartBoundary part="statistics panel" fallback={<p className="panel-error">Your clips are still available below.</p>}>
        <StatsPanel workspaceId={workspaceId} errorDescription="Your clips are still available below." />
      </PartBoundary>
      <PartBoundary part="setup checklist" fallback={null}>
        <SetupChecklist workspaceId={workspaceId} />
      </PartBoundary>
      <section className="clips">
        <header>
          <h2>Your clips</h2>
          <Link to={paths.page(workspaceId, "snippets")}>Snippets</Link>
          <Link to={paths.page(workspaceId, "vocabulary")}>Vocabulary</Link>
        </header>
        <ClipHistory workspaceId={workspaceId} />
      </section>
    </PageContainer>
  );
}

interface GoLive {
  activeMemberCount: number;
  joinLinkActive: boolean;
  memberCount: number;
  noteCount: number;
}

function TeamHome({ workspaceId }: { workspaceId: string }) {
  const title = useGreeting();
  const user = useAuthStore((s) => s.user);
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const dismissed = useAnalyticsStore((s) => (s as unknown as { teamGoLiveDismissed: string[] }).teamGoLiveDismissed.includes(workspaceId));
  // The member record says who is a workspace admin; until it loads, the owner and the product's
  // administrators are known from the workspace and the user record.
  const members = useMembers(workspaceId);
  const mine = user ? members.data?.find((m) => m.userId === user.id) : undefined;
  const ownsCurrent = workspace?.id === workspaceId && workspace.owner.id === user?.id;
  const isOwner = !!user && (ownsCurrent || mine?.isOwner === true);
  const manager = isOwner || isManager(mine, user?.role);
  return (
    <PageContainer title={title}>
      {manager && !dismissed ? (
        <PartBoundary part="start card" fallback={null}>
          <StartCard workspaceId={workspaceId} feedsTeamActivation={isOwner} userCreatedAt={user?.createdAt} />
        </PartBoundary>
      ) : null}
      <PartBoundary part="recent notes" fallback={(retry) => <RecentNotesFailed onRetry={retry} />}>
        <RecentNotes workspaceId={workspaceId} />
      </PartBoundary>
    </PageContainer>
  );
}

// "Try again" mounts the list again, which asks for the notes anew; the rest of the page stays.
function RecentNotesFailed({ onRetry }: { onRetry: () => void }) {
  return (
    <section className="recent-notes">
      <h2>Recent notes</h2>
      <div className="empty-state">
        <h3>Could not load recent notes</h3>
        <p>Check your connection and try again.</p>
        <button type="button" onClick={onRetry}>
          Try again
        </button>
      </div>
    </section>
  );
}

function StartCard({ workspaceId, feedsTeamActivation, userCreatedAt }: { workspaceId: string; feedsTeamActivation: boolean; userCreatedAt: string | null | undefined }) {
  const navigate = useNavigate();
  const status = useGatedQuery(goLiveStatus, { workspaceId }) as GoLive | undefined;
  // Each answer the owner sees counts towards the team's activation.
  useEffect(() => {
    if (feedsTeamActivation && status) teamFigures(status, userCreatedAt);
  }, [feedsTeamActivation, status, userCreatedAt]);
  const items = status
    ? [
        { title: "Invite a teammate", done: status.memberCount >= 2, note: status.joinLinkActive && status.memberCount < 2 ? "Link ready — waiting for them to accept." : null, action: "Invite", go: () => void navigate(paths.page(workspaceId, "members")) },
        { title: "Create your first team note", done: status.noteCount >= 1, note: null, action: "New note", go: () => void navigate(paths.page(workspaceId, "notes")) },
        { title: "A teammate uses Zarn here", done: status.activeMemberCount >= 2, note: "Done when someone else records a meeting or writes a note here.", action: null, go: null },
      ]
    : [];
  if (!status) return null;
  const live = items.every((i) => i.done);
  return (
    <section className="start-card">
      {live ? (
        <>
          <h2>Your team is live.</h2>
          <button type="button" onClick={() => useAnalyticsStore.getState().dismissTeamGoLive(workspaceId)}>
            Close
          </button>
        </>
      ) : (
        <>
          <h2>Get your team going</h2>
          <ul>
            {items.map((i) => (
              <li key={i.title} className={i.done ? "done" : undefined}>
                {i.title}
                {i.note ? <small>{i.note}</small> : null}
                {!i.done && i.action && i.go ? (
                  <button type="button" onClick={i.go}>
                    {i.action}
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function RecentNotes({ workspaceId }: { workspaceId: string }) {
  const recent = useGatedQuery(hostedFunction<"query">("notes:list"), { workspaceId }) as
    | { notes?: Array<{ id: string; title?: string; owner?: { name?: string }; updatedAt?: number }> }
    | undefined;
  const notes = useMemo(() => [...(recent?.notes ?? [])].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0)).slice(0, 3), [recent]);
  return (
      <section className="recent-notes">
        <h2>Recent notes</h2>
        {recent === undefined ? (
          [0, 1, 2].map((i) => <div key={i} className="skeleton-row" />)
        ) : notes.length === 0 ? (
          <div className="empty-state">
            <h3>No notes yet</h3>
            <p>Record a meeting or create a note to get started.</p>
            <Link to={paths.page(workspaceId, "notes")}>Open notes</Link>
          </div>
        ) : (
          <>
            {notes.map((n) => (
              <Link key={n.id} to={paths.noteDetail(workspaceId, n.id)} className="note-card" data-ph-mask>
                {n.title || "Untitled note"} {n.owner?.name ?? ""} · {relativeTime(n.updatedAt)}
              </Link>
            ))}
            <Link to={paths.page(workspaceId, "notes")}>View all</Link>
          </>
        )}
      </section>
  );
}

export function HomePage() {
  const { workspaceId = "" } = useParams();
  const personal = useWorkspaceStore((s) => s.personalWorkspaceId);
  return workspaceId === personal ? <PersonalHome workspaceId={workspaceId} /> : <TeamHome workspaceId={workspaceId} />;
}

export const Component = HomePage;
