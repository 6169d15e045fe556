// A meeting block's transcript view on its own, as the meeting notes block mounts it: the window's
// services, with the meeting transcription read and written on the fake hosted backend through
// the real client and an account the test can change.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { toast, Toaster } from "sonner";
import "sonner/dist/styles.css";
import { hostedClient } from "../../src/hosted/client";
import { hostedFunction } from "../../src/hosted/hooks";
import { kSessionTokenKey, tokenStorage } from "../../src/hosted/token-storage";
import { MeetingTranscriptView, type MeetingTranscriptViewProps, type TranscriptViewServices } from "../../src/meetings/transcript/transcript-view";
import { windowTranscriptServices } from "../../src/meetings/transcript/services";
import type { Account } from "../../src/meetings/transcript/regenerate";
import "../../src/styles.css";

const state = {
  account: { userId: "u_ada", workspaceId: "w_ada" } as Account | null,
  notices: [] as Array<[string, string]>,
  flush: null as ((reason: string) => Promise<void>) | null,
};

const client = hostedClient();
client.setAuth(async () => tokenStorage.getItem(kSessionTokenKey));
const workspaceId = () => state.account?.workspaceId ?? "";
const notice = (kind: "success" | "error" | "warning" | "info") => (m: string) => {
  state.notices.push([kind, m]);
  toast[kind](m);
};

const services: TranscriptViewServices = {
  ...windowTranscriptServices(),
  getMeeting: async (transcriptionId) => (await client.query(hostedFunction<"query">("transcriptions:getMeeting"), { transcriptionId, workspaceId: workspaceId() })) as never,
  updateMeeting: async (transcriptionId, fields) =>
    void (await client.mutation(hostedFunction<"mutation">("transcriptions:updateMeeting"), { transcriptionId, workspaceId: workspaceId(), fields })),
  fetchMeetingAudioUrls: async (transcriptionId) =>
    (await client.action(hostedFunction<"action">("transcriptions:meetingAudioUrls"), { transcriptionId, workspaceId: workspaceId() })) as never,
  account: () => state.account,
  ownerIdentity: async () => (state.account ? "sub-ada" : null),
  notify: { success: notice("success"), error: notice("error"), warning: notice("warning"), info: notice("info") },
};

const root = createRoot(document.getElementById("root") as HTMLElement);
let mounts = 0;

// Both take effect before they return: a test reads what the block left behind at once.
function mount(props: Partial<MeetingTranscriptViewProps> = {}): void {
  flushSync(() =>
    root.render(
    <>
      <MeetingTranscriptView
        key={++mounts}
        transcriptionId="mt_1"
        noteId="n_1"
        blockId="b_1"
        registerFlush={(f) => (state.flush = f)}
        {...props}
        services={services}
      />
      <Toaster position="bottom-right" />
    </>,
    ),
  );
}

function unmount(): void {
  flushSync(() => root.render(<Toaster position="bottom-right" />));
}

Object.assign(window, { __harness: { state, mount, unmount } });
document.body.dataset.ready = "1";
