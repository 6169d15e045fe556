// One shared copy of the back end's meeting job list for the main window, reloaded on every
// "meeting-job-changed". Loads are coalesced: requests that arrive during a list call cause one
// more call after it, and an answer overtaken by a newer request is thrown away.

import { useSyncExternalStore } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { listen } from "../client/events";
import type { Job } from "./meeting-rules";

export interface JobList {
  jobs: Job[];
  bySession: Record<string, Job>;
}

const kEmpty: JobList = Object.freeze({ jobs: [], bySession: {} });

interface Live {
  registered: Promise<(() => Promise<void>) | null>;
}

export class MeetingJobList {
  private snapshot_: JobList = kEmpty;
  private readonly subscribers = new Set<() => void>();
  private live: Live | null = null;
  private stale = false;
  private requests = 0;
  private loop: Promise<void> | null = null;

  get snapshot(): JobList {
    return this.snapshot_;
  }

  /** The first subscriber starts the listener and a load; the last one's leaving drops them. */
  readonly subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    if (!this.live) {
      const live: Live = {
        registered: listen("meeting-job-changed", () => void this.refresh().catch((e: unknown) => this.failed(e))).catch((e: unknown) => {
          logger.warn("meeting-jobs", "[meeting-jobs] failed to listen for job changes", e);
          return null;
        }),
      };
      this.live = live;
      void this.refresh().catch((e: unknown) => this.failed(e));
    }
    return () => {
      this.subscribers.delete(fn);
      if (this.subscribers.size > 0 || !this.live) return;
      const gone = this.live;
      this.live = null;
      void gone.registered.then((unlisten) => unlisten?.()).catch((e: unknown) => logger.debug("meeting-jobs", "[meeting-jobs] failed to stop listening", e));
    };
  };

  private failed(e: unknown): void {
    logger.warn("meeting-jobs", "[meeting-jobs] failed to refresh local jobs", e);
  }

  /** Reloads; resolves when the load this request joined ends, rejects with its error's text. */
  readonly refresh = (): Promise<void> => {
    const live = this.live;
    if (!live) return Promise.resolve();
    this.stale = true;
    this.requests++;
    return (this.loop ??= this.run(live));
  };

  private async run(live: Live): Promise<void> {
    try {
      await live.registered;
      while (this.live === live && this.stale) {
        this.stale = false;
        const asked = this.requests;
        const r = await nativeCommands.listMeetingJobs();
        if (this.live !== live || this.requests !== asked) continue;
        if (r.status === "error") throw new Error(r.error);
        const bySession: Record<string, Job> = {};
        for (const j of r.data) bySession[j.sessionId] = j;
        this.snapshot_ = { jobs: r.data, bySession };
        for (const s of this.subscribers) s();
      }
    } finally {
      this.loop = null;
    }
  }
}

/** The main window's one list. */
export const meetingJobList = new MeetingJobList();

export function useMeetingJobs(): JobList & { refresh(): Promise<void> } {
  const snapshot = useSyncExternalStore(meetingJobList.subscribe, () => meetingJobList.snapshot);
  return { ...snapshot, refresh: meetingJobList.refresh };
}
