// The admin console's fixture note: a completed meeting block with a fake transcript and summary.

import { useNavigate, useParams } from "react-router";
import { paths } from "../ui/paths";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { useCreateNote } from "../db/notes";
import { Button } from "../ui/button";
import { Section } from "./section";

const kSegments = [
  { speaker: "You", text: "Thanks for making time. How are you handling meeting notes today?" },
  { speaker: "Participant", text: "Mostly by hand, and the action items get lost after the call." },
  { speaker: "You", text: "What would a good summary need to show you?" },
  { speaker: "Participant", text: "Decisions, owners and the dates we agreed on." },
];

function randomId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `block_${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
}

/** The note's content: an empty title block, the completed meeting block and an empty paragraph. */
export function fakeMeetingContent(now: number = Date.now()): unknown[] {
  let offset = 0;
  const segments = kSegments.map((s, i) => {
    const start = offset;
    offset += 6 + i;
    return { ...s, start, end: offset };
  });
  return [
    { type: "title", children: [{ text: "" }] },
    {
      type: "meetingNotes",
      activeTab: "summary",
      autoStart: false,
      blockId: randomId(),
      status: "completed",
      title: "Customer Interview (Fixture)",
      transcriptionPreview: {
        status: "completed",
        segments,
        transcript: segments.map((s) => `${s.speaker}: ${s.text}`).join("\n"),
        createdAt: new Date(now).toISOString(),
        summaryHtml:
          "<h2>Call Summary</h2><ul><li>Notes are taken by hand today [1]</li><li>Action items get lost after calls [2]</li><li>A summary should list decisions, owners and dates [4]</li></ul>",
      },
      children: [{ text: "" }],
    },
    { type: "p", children: [{ text: "" }] },
  ];
}

export function FakeMeetingNote() {
  const { workspaceId = "" } = useParams();
  const navigate = useNavigate();
  const create = useCreateNote({ workspaceId });
  const run = () => {
    if (!workspaceId) return void toasts.error("Workspace not found");
    create.mutate(
      { title: "Meeting Fixture", contentJson: fakeMeetingContent() },
      {
        onSuccess: ({ note }) => {
          toasts.success("Created fake meeting note");
          navigate(paths.noteDetail(workspaceId, note.id), { state: { isNew: true } });
        },
        onError: (e) => {
          logger.error("admin", "Failed to create fake meeting note", e);
          toasts.error("Failed to create fake meeting note");
        },
      },
    );
  };
  return (
    <Section title="Create fake meeting note" description="Creates a new note with a completed meeting block populated by fake transcript, summary, and notes data.">
      <Button size="sm" disabled={!workspaceId || create.isPending} onClick={run}>
        Create and open note
      </Button>
    </Section>
  );
}
