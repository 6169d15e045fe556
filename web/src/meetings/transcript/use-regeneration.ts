// A block's transcript regeneration: one at a time, cancelled when the block goes away or links
// another transcription.

import { useCallback, useEffect, useRef, useState } from "react";
import { regenerateTranscript } from "./regenerate";
import type { TranscriptServices } from "./services";

export interface RegenerationServices {
  transcript: TranscriptServices;
  meetingAudioUrls(ids: { transcriptionId: string; workspaceId: string }): Promise<{ micUrl?: unknown; systemUrl?: unknown }>;
  toast: { success(m: string): void; error(m: string): void };
  log: { debug(m: string, ...v: unknown[]): void; error(m: string, ...v: unknown[]): void };
}

export interface RegenerationInputs {
  transcriptionId: string | null;
  workspaceId: string | undefined;
  services: RegenerationServices;
  /** Saves fields of the linked transcription. */
  save(fields: Record<string, unknown>): Promise<void>;
  refetch(): void;
}

export function useTranscriptRegeneration({ transcriptionId, workspaceId, services, save, refetch }: RegenerationInputs) {
  const [running, setRunning] = useState(false);
  const current = useRef<AbortController | null>(null);
  const live = useRef({ save, refetch });
  useEffect(() => void (live.current = { save, refetch }));
  useEffect(
    () => () => {
      current.current?.abort();
      current.current = null;
    },
    [transcriptionId],
  );

  const regenerate = useCallback(async () => {
    if (current.current || !transcriptionId || !workspaceId) return;
    const controller = new AbortController();
    current.current = controller;
    setRunning(true);
    const t = services.transcript;
    try {
      await regenerateTranscript(
        transcriptionId,
        {
          ...t,
          fetchMeetingAudioUrls: (id) => services.meetingAudioUrls({ transcriptionId: id, workspaceId }),
          updateMeeting: (fields) => live.current.save(fields),
          refetch: () => live.current.refetch(),
          debug: (m) => services.log.debug(m),
          error: (m, d) => services.log.error(m, d),
          notifySuccess: (m) => services.toast.success(m),
          notifyError: (m) => services.toast.error(m),
        },
        controller.signal,
      );
    } finally {
      if (current.current === controller) current.current = null;
      setRunning(current.current !== null);
    }
  }, [transcriptionId, workspaceId, services]);

  return { regenerating: running, regenerate };
}
