// A meeting block's transcript tab on its own, as the block mounts it for a block not yet linked:
// the window's transcript services, the saves recorded, toasts and logs on the page.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { toast, Toaster } from "sonner";
import "sonner/dist/styles.css";
import type { MeetingTranscription } from "../../src/meetings/transcript/services";
import { windowTranscriptServices } from "../../src/meetings/transcript/services";
import { MeetingTranscriptView, type TranscriptViewServices } from "../../src/meetings/transcript/transcript-view";
import "../../src/styles.css";

const state = {
  saves: [] as Array<Record<string, unknown>>,
  log: [] as string[],
};

const services: TranscriptViewServices = {
  transcript: windowTranscriptServices(),
  toast: { success: (m) => toast.success(m), error: (m) => toast.error(m), info: (m) => toast.info(m), warning: (m) => toast.warning(m) },
  log: { debug: (m) => state.log.push(`debug ${m}`), warn: (m) => state.log.push(`warn ${m}`), error: (m) => state.log.push(`error ${m}`) },
};

const root = createRoot(document.getElementById("root") as HTMLElement);
let mounts = 0;

// It takes effect before it returns: a test times the mount from its call.
function mount(transcription: MeetingTranscription): void {
  flushSync(() =>
    root.render(
      <>
        <MeetingTranscriptView
          key={++mounts}
          transcriptionId={null}
          transcription={transcription}
          save={async (fields) => void state.saves.push(fields)}
          tab="transcript"
          onTabChange={() => {}}
          phase={null}
          generatingSummary={false}
          regenerating={false}
          readOnly={false}
          services={services}
        />
        <Toaster position="bottom-right" />
      </>,
    ),
  );
}

Object.assign(window, { __harness: { state, mount } });
document.body.dataset.ready = "1";
