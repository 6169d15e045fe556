// What a note's meeting blocks use beyond the recording controls and the job list, handed to them
// by the note page: the hosted meeting transcription calls, the query gate, the clipboard, the
// toasts, the log, the polling's randomness and what the transcript and summary need besides.

import { createContext, useContext, useEffect, useRef, type ReactNode } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { MeetingTranscription } from "../../notes/export/meetings";
import type { TranscriptServices } from "../transcript/services";
import { kPollIntervalMs, pollDelay } from "./block-rules";

export interface MeetingIds {
  transcriptionId: string;
  workspaceId: string;
}

export interface MeetingBlockServices {
  /** "transcriptions:getMeeting" with {transcriptionId, workspaceId}. */
  getMeeting(ids: MeetingIds): Promise<MeetingTranscription | null>;
  /** "transcriptions:updateMeeting" with {transcriptionId, workspaceId, fields}. */
  updateMeeting(args: MeetingIds & { fields: Record<string, unknown> }): Promise<unknown>;
  /** "transcriptions:generateMeetingSummary" with {force, transcriptionId, workspaceId}. */
  generateSummary(args: MeetingIds & { force: boolean }): Promise<unknown>;
  /** "transcriptions:meetingAudioUrls" with {transcriptionId, workspaceId}. */
  meetingAudioUrls(ids: MeetingIds): Promise<{ micUrl?: unknown; systemUrl?: unknown }>;
  /** The hosted query gate, as a hook. */
  useGate(): boolean;
  /** The network state's online flag, as a hook. */
  useOnline(): boolean;
  copyText(text: string): Promise<void>;
  toast: { success(m: string): void; error(m: string): void; info(m: string): void; warning(m: string): void };
  log: { debug(m: string, ...v: unknown[]): void; warn(m: string, ...v: unknown[]): void; error(m: string, ...v: unknown[]): void };
  /** A number in [0, 1): the polling's spread. */
  random(): number;
  transcript: TranscriptServices;
  /** Refreshes the note page's snapshot of the note after a change of a block. */
  refreshNote?: () => void;
}

const Context = createContext<MeetingBlockServices | null>(null);

export function MeetingBlockServicesProvider({ services, children }: { services: MeetingBlockServices; children: ReactNode }) {
  return <Context.Provider value={services}>{children}</Context.Provider>;
}

export function useMeetingBlockServices(): MeetingBlockServices {
  const services = useContext(Context);
  if (!services) throw new Error("The meeting block services are missing");
  return services;
}

export const meetingDetailKey = (workspaceId: string | undefined, transcriptionId: string | null | undefined) => ["meeting-transcriptions", workspaceId, "detail", transcriptionId];

function requireIds(transcriptionId: string | null | undefined, workspaceId: string | undefined): MeetingIds {
  if (!transcriptionId) throw new Error("transcriptionId is required");
  if (!workspaceId) throw new Error("workspaceId is required");
  return { transcriptionId, workspaceId };
}

/**
 * A meeting transcription, while the gate is open. Failures are not retried by the cache: the
 * block's polling decides when to ask again.
 */
export function useMeetingTranscription(
  services: MeetingBlockServices,
  transcriptionId: string | null | undefined,
  workspaceId: string | undefined,
  { refetchWhileProcessingMs }: { refetchWhileProcessingMs?: number } = {},
) {
  const open = services.useGate();
  return useQuery({
    queryKey: meetingDetailKey(workspaceId, transcriptionId),
    queryFn: () => services.getMeeting(requireIds(transcriptionId, workspaceId)),
    enabled: open && !!transcriptionId && !!workspaceId,
    retry: false,
    refetchOnWindowFocus: false,
    refetchInterval: refetchWhileProcessingMs ? (q) => (q.state.data?.status === "PROCESSING" ? refetchWhileProcessingMs : false) : false,
  });
}

export const kNoteMeetingRefetchMs = 10_000;

/**
 * The meeting of a meeting note, for its page: refetched every 10 s while it processes, and the
 * user told when it ends (a finished transcript also refetches the note, which may have changed
 * with it). The status last seen belongs to one transcription id.
 */
export function useNoteMeeting(services: MeetingBlockServices, transcriptionId: string | undefined, workspaceId: string | undefined, onReady: () => void): string | undefined {
  const status = useMeetingTranscription(services, transcriptionId, workspaceId, { refetchWhileProcessingMs: kNoteMeetingRefetchMs }).data?.status;
  const seen = useRef<{ id: string | undefined; status: string | undefined }>({ id: transcriptionId, status: undefined });
  const ready = useRef(onReady);
  useEffect(() => void (ready.current = onReady));
  useEffect(() => {
    if (seen.current.id !== transcriptionId) seen.current = { id: transcriptionId, status: undefined };
    if (status === undefined) return;
    const was = seen.current.status;
    seen.current.status = status;
    if (was !== "PROCESSING") return;
    if (status === "SUCCESS") {
      services.toast.success("Meeting transcript is ready");
      ready.current();
    } else if (status === "FAIL") services.toast.error("Meeting transcription failed");
  }, [transcriptionId, status, services]);
  return status;
}

export function useUpdateMeetingTranscription(services: MeetingBlockServices, workspaceId: string | undefined) {
  const queries = useQueryClient();
  return useMutation({
    mutationFn: ({ transcriptionId, fields }: { transcriptionId: string; fields: Record<string, unknown> }) =>
      services.updateMeeting({ ...requireIds(transcriptionId, workspaceId), fields }),
    onMutate: ({ transcriptionId, fields }) => {
      if (fields.summary !== "") return;
      const key = meetingDetailKey(workspaceId, transcriptionId);
      queries.setQueryData<MeetingTranscription | null>(key, (old) =>
        old
          ? {
              ...old,
              summary: "",
              ...("combinedTranscript" in fields ? { combinedTranscript: fields.combinedTranscript as string } : {}),
              ...("segments" in fields ? { segments: fields.segments as unknown[] } : {}),
            }
          : old,
      );
    },
    onError: (_e, { transcriptionId }) => void queries.refetchQueries({ queryKey: meetingDetailKey(workspaceId, transcriptionId) }),
    onSuccess: () => void queries.refetchQueries({ queryKey: ["meeting-transcriptions"] }),
  });
}

/**
 * Polls while `active`: the first poll after the interval, each next one after a delay that grows
 * with the failures in a row (a poll fails by rejecting) and is spread so many blocks do not poll
 * together.
 */
export function useTranscriptionPolling(active: boolean, poll: () => Promise<unknown>, services: Pick<MeetingBlockServices, "random" | "log">): void {
  const latest = useRef(poll);
  useEffect(() => {
    latest.current = poll;
  });
  useEffect(() => {
    if (!active) return;
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const schedule = (ms: number) => {
      timer = setTimeout(() => {
        void latest
          .current()
          .then(
            () => true,
            (e: unknown) => (services.log.debug("[transcription-polling] poll failed", e), false),
          )
          .then((ok) => {
            if (stopped) return;
            failures = ok ? 0 : failures + 1;
            schedule(pollDelay(failures, services.random()));
          });
      }, ms);
    };
    schedule(kPollIntervalMs);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [active, services]);
}
