// The statistics panel, shared by the statistics page and the personal home: total words, speaking
// rate and the time saved against typing, each moving to a new value with a spring.

import { motion, useSpring, useTransform } from "motion/react";
import { Component, useEffect, useState, type ReactNode } from "react";
import { logger } from "../bootstrap/logger";
import { hostedFunction, useGatedQuery } from "../hosted/hooks";
import { useSettingsStore } from "../stores/settings";
import { formatCount, timeSavedText } from "./stats-format";
import { Button } from "../ui/button";
import { Skeleton } from "../ui/skeleton";

const kCard = "stats-card flex min-w-0 flex-col gap-1 rounded-card border border-line bg-surface-raised px-5 py-4 shadow-raised";

export const getUserStats = hostedFunction<"query">("stats:getUserStats");
export const kDefaultStatsError = "We couldn't load these metrics. Please try again.";

export interface UserStats {
  totalWords: number;
  wordsPerMinute: number;
}

function SpringCount({ value }: { value: number }) {
  // The first value shows at once; later ones move there.
  const spring = useSpring(value, { damping: 30, mass: 1, stiffness: 100 });
  const text = useTransform(spring, (v) => formatCount(v));
  useEffect(() => spring.set(value), [spring, value]);
  return <motion.span>{text}</motion.span>;
}

function Card({ title, children, caption }: { title: string; children: ReactNode; caption: string }) {
  return (
    <div className={kCard} data-card={title}>
      <h3 className="text-small font-medium text-fg-muted">{title}</h3>
      <p className="stats-value truncate text-heading font-semibold tracking-tight text-fg tabular-nums">{children}</p>
      <p className="stats-caption text-caption text-fg-faint">{caption}</p>
    </div>
  );
}

function Unavailable({ description, onRetry }: { description: string; onRetry?: () => void }) {
  return (
    <div className={`${kCard} stats-unavailable col-span-full flex-row flex-wrap items-center gap-x-4`} role="alert">
      <div className="min-w-0 flex-1">
        <h3 className="text-body font-semibold text-fg">Stats are unavailable</h3>
        <p className="text-small text-fg-muted">{description}</p>
      </div>
      {onRetry ? <Button onClick={onRetry}>Try again</Button> : null}
    </div>
  );
}

function statsOf(answer: unknown): UserStats | null {
  const s = (answer as { stats?: Partial<UserStats> } | null | undefined)?.stats;
  return s && typeof s.totalWords === "number" ? { totalWords: s.totalWords, wordsPerMinute: Number(s.wordsPerMinute ?? 0) } : null;
}

function Figures({ workspaceId, description, onRetry }: { workspaceId: string; description: string; onRetry?: () => void }) {
  const answer = useGatedQuery(getUserStats, { workspaceId }, workspaceId !== "");
  const rate = useSettingsStore((s) => s.hourlyRate);
  if (answer === undefined)
    return (
      <>
        {[0, 1, 2].map((i) => (
          <div key={i} className={`${kCard} skeleton-card`} aria-hidden>
            <Skeleton className="h-3 w-24" />
            <Skeleton className="my-1.5 h-6 w-20" />
            <Skeleton className="h-3 w-28" />
          </div>
        ))}
      </>
    );
  const stats = statsOf(answer);
  if (!stats) return <Unavailable description={description} onRetry={onRetry} />;
  return (
    <>
      <Card title="Total words" caption="Across all clips">
        <SpringCount value={stats.totalWords} />
      </Card>
      <Card title="Speaking rate" caption="Words per minute">
        <SpringCount value={stats.wordsPerMinute} /> WPM
      </Card>
      <Card title="Time saved" caption="Compared to typing">
        {timeSavedText(stats.totalWords, rate)}
      </Card>
    </>
  );
}

class QueryBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    logger.warn("stats", "The statistics could not be loaded:", error);
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

export interface StatsPanelProps {
  workspaceId: string;
  /** The host page's text under "Stats are unavailable". */
  errorDescription?: string;
  /** Whether the host offers "Try again", which asks for the figures afresh. */
  retry?: boolean;
}

export function StatsPanel({ workspaceId, errorDescription = kDefaultStatsError, retry: offered }: StatsPanelProps) {
  // A retry mounts the query afresh, so a failed answer is asked for again.
  const [attempt, setAttempt] = useState(0);
  const retry = offered ? () => setAttempt((n) => n + 1) : undefined;
  return (
    <section className="stats-panel grid grid-cols-[repeat(auto-fit,minmax(180px,1fr))] gap-4" aria-label="Statistics">
      <QueryBoundary key={attempt} fallback={<Unavailable description={errorDescription} onRetry={retry} />}>
        <Figures workspaceId={workspaceId} description={errorDescription} onRetry={retry} />
      </QueryBoundary>
    </section>
  );
}
