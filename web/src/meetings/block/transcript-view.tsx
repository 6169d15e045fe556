// Where the meeting's transcript and summary editors go inside the block. Until they are in place
// the block shows the stored transcript and summary as plain read-only text.

import type { MeetingTranscription } from "../../notes/export/meetings";
import { transcriptText } from "./block-rules";

export interface MeetingTranscriptViewProps {
  transcriptionId: string | null;
  noteId: string | undefined;
  blockId: string;
  /** What the block already holds: the fetched transcription, else its local preview. */
  transcription?: MeetingTranscription;
}

export function MeetingTranscriptView({ transcription }: MeetingTranscriptViewProps) {
  const text = transcriptText(transcription);
  return (
    <div className="meeting-block-transcript" data-testid="meeting-transcript" data-ph-mask>
      {text ? text.split("\n").map((line, i) => <p key={i}>{line}</p>) : <p className="meeting-block-empty">No transcript yet.</p>}
    </div>
  );
}

export function MeetingSummaryView({ markdown }: { markdown: string | undefined }) {
  return (
    <div className="meeting-block-summary" data-testid="meeting-summary" data-ph-mask>
      {markdown ? markdown.split("\n").map((line, i) => <p key={i}>{line}</p>) : <p className="meeting-block-empty">No summary yet.</p>}
    </div>
  );
}
