// The Home page (`HomePage`): in the personal workspace the greeting, the ranking badge, the
// statistics image, the setup checklist and the clips; in a team workspace the start card and the
// most recent notes.

import confetti from "canvas-confetti";
import { useEffect, useMemo, useRef, type ReactNode } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { useAnalyticsStore } from "../stores/activation";
import { teamFigures } from "../analytics/contract";
import { getCurrentUser } from "../auth/account-sync";
import { listWorkspaces } from "../auth/workspace-sync";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { PageContainer } from "../ui/page-container";
import { paths } from "../ui/paths";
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
import { BookA, Check, Download, FileText, Scissors } from "lucide-react";
import { Badge } from "../ui/badge";
import { Button } from "../ui/button";
import { Card } from "../ui/card";
import { EmptyState } from "../ui/empty-state";
import { ListRow } from "../ui/list-row";
import { Skeleton } from "../ui/skeleton";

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
    <button ref={badge} type="button" className="ranking-badge rounded-full text-fg-on-accent" onClick={burst}>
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
    <Card
      className="setup-checklist"
      title="Set up Zarn"
      flush
      actions={
        <Button size="sm" onClick={() => useAnalyticsStore.getState().dismissSetupList()}>
          Dismiss
        </Button>
      }
    >
      <ol className="flex flex-col p-1">
        {items.map((item, n) => (
          <li key={item.id} data-item={item.id} className={done[item.id] ? "done" : undefined}>
            <ListRow
              leading={
                <span
                  aria-hidden
                  className={
                    done[item.id]
                      ? "grid size-6 place-items-center rounded-full bg-success-tint text-success"
                      : "grid size-6 place-items-center rounded-full border border-line-strong text-caption font-medium text-fg-muted"
                  }
                >
                  {done[item.id] ? <Check size={14} /> : n + 1}
                </span>
              }
              title={done[item.id] ? <s className="text-fg-muted">{item.title}</s> : <span>{item.title}</span>}
              trailing={
                done[item.id] ? (
                  <Badge tone="success">Done</Badge>
                ) : (
                  <Button size="sm" onClick={act[item.id]}>
                    {item.action}
                  </Button>
                )
              }
            />
          </li>
        ))}
      </ol>
    </Card>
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
      <ShareStatsButton disabled={!stats} onClick={() => void share()} />
    </>
  );
}

// Named by its text and by what it does: the image is downloaded, not sent anywhere.
function ShareStatsButton({ disabled, onClick }: { disabled: boolean; onClick?: () => void }) {
  return (
    <Button aria-label="Share stats: Download stats image" disabled={disabled} onClick={onClick}>
      <Download aria-hidden size={16} />
      Share stats
    </Button>
  );
}

const kShareDisabled = <ShareStatsButton disabled />;

// A link drawn as a quiet button: it goes to another page rather than acting here.
const kLinkButton =
  "inline-flex h-7 items-center gap-1.5 rounded-control px-2.5 text-small font-medium text-fg transition-colors hover:bg-surface-hover active:bg-surface-active [&_svg]:text-fg-muted";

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
      <PartBoundary part="statistics panel" fallback={<p className="panel-error text-body text-fg-muted">Your clips are still available below.</p>}>
        <StatsPanel workspaceId={workspaceId} errorDescription="Your clips are still available below." />
      </PartBoundary>
      <PartBoundary part="setup checklist" fallback={null}>
        <SetupChecklist workspaceId={workspaceId} />
      </PartBoundary>
      <Card
        className="clips"
        title="Your clips"
        actions={
          <>
            <Link to={paths.page(workspaceId, "snippets")} className={kLinkButton}>
              <Scissors aria-hidden size={16} />
              Snippets
            </Link>
            <Link to={paths.page(workspaceId, "vocabulary")} className={kLinkButton}>
              <BookA aria-hidden size={16} />
              Vocabulary
            </Link>
          </>
        }
      >
        <ClipHistory workspaceId={workspaceId} />
      </Card>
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
    <Card className="recent-notes" title="Recent notes">
      <EmptyState
        title={<span role="heading" aria-level={3}>Could not load recent notes</span>}
        description="Check your connection and try again."
        action={<Button onClick={onRetry}>Try again</Button>}
      />
    </Card>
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
    <Card
      className="start-card"
      title={live ? "Your team is live." : "Get your team going"}
      flush={!live}
      actions={
        live ? (
          <Button size="sm" onClick={() => useAnalyticsStore.getState().dismissTeamGoLive(workspaceId)}>
            Close
          </Button>
        ) : undefined
      }
    >
      {live ? null : (
        <ul className="flex flex-col p-1">
          {items.map((i) => (
            <li key={i.title} className={i.done ? "done" : undefined}>
              <ListRow
                leading={
                  <span aria-hidden className={i.done ? "grid size-6 place-items-center rounded-full bg-success-tint text-success" : "grid size-6 place-items-center rounded-full border border-line-strong"}>
                    {i.done ? <Check size={14} /> : null}
                  </span>
                }
                title={i.title}
                description={i.note ? <small className="text-small">{i.note}</small> : undefined}
                trailing={
                  !i.done && i.action && i.go ? (
                    <Button size="sm" onClick={i.go}>
                      {i.action}
                    </Button>
                  ) : undefined
                }
              />
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function RecentNotes({ workspaceId }: { workspaceId: string }) {
  const recent = useGatedQuery(hostedFunction<"query">("notes:list"), { workspaceId }) as
    | { notes?: Array<{ id: string; title?: string; owner?: { name?: string }; updatedAt?: number }> }
    | undefined;
  const notes = useMemo(() => [...(recent?.notes ?? [])].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0)).slice(0, 3), [recent]);
  return (
    <Card
      className="recent-notes"
      title="Recent notes"
      flush={recent !== undefined && notes.length > 0}
      actions={
        recent !== undefined && notes.length > 0 ? (
          <Link to={paths.page(workspaceId, "notes")} className={kLinkButton}>
            View all
          </Link>
        ) : undefined
      }
    >
      {recent === undefined ? (
        <div className="flex flex-col gap-3">
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} className="skeleton-row h-10" />
          ))}
        </div>
      ) : notes.length === 0 ? (
        <EmptyState
          icon={<FileText aria-hidden />}
          title={<span role="heading" aria-level={3}>No notes yet</span>}
          description="Record a meeting or create a note to get started."
          action={
            <Link to={paths.page(workspaceId, "notes")} className={kLinkButton}>
              Open notes
            </Link>
          }
        />
      ) : (
        <div className="flex flex-col p-1">
          {notes.map((n) => (
            <Link
              key={n.id}
              to={paths.noteDetail(workspaceId, n.id)}
              className="note-card flex h-11 items-center gap-3 rounded-control px-3 text-body text-fg transition-colors hover:bg-surface-hover"
              data-ph-mask
            >
              <FileText aria-hidden size={16} className="shrink-0 text-fg-muted" />
              <span className="min-w-0 flex-1 truncate font-medium">{n.title || "Untitled note"}</span> <span className="shrink-0 text-small text-fg-muted">{n.owner?.name ?? ""} · {relativeTime(n.updatedAt)}</span>
            </Link>
          ))}
        </div>
      )}
    </Card>
  );
}

export function HomePage() {
  const { workspaceId = "" } = useParams();
  const personal = useWorkspaceStore((s) => s.personalWorkspaceId);
  return workspaceId === personal ? <PersonalHome workspaceId={workspaceId} /> : <TeamHome workspaceId={workspaceId} />;
}

export const Component = HomePage;
