// The hosted functions of meeting transcriptions the transcript view calls, over the fake's
// "meetingTranscriptions" table (rows a test puts there; the audio addresses are the row's, and a row can refuse updates).
// The summary stands in for the service's model: one bullet per transcript segment, citing it.

import { FunctionError, type Ctx, type Doc, type Functions } from "./server";

function meetingRow({ db, identity }: Ctx, args: Record<string, unknown>): Doc {
  const user = identity ? db.users.find((u) => u._id === identity) : undefined;
  if (!user) throw new FunctionError("Not signed in", { message: "Sign in first.", status: 401 });
  if (!db.members.some((m) => m.userId === user._id && m.workspaceId === args.workspaceId))
    throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
  const row = (db.meetingTranscriptions ?? []).find((t) => t._id === args.transcriptionId && t.workspaceId === args.workspaceId);
  if (!row) throw new FunctionError("Not found", { message: "Transcription not found", status: 404 });
  return row;
}

export const meetingTranscriptFunctions: Functions = {
  queries: {
    "transcriptions:getMeeting": (ctx, args) => {
      const { _id, micUrl: _m, systemUrl: _s, updates: _u, refuseUpdates: _r, ...fields } = meetingRow(ctx, args);
      return { id: _id, ...fields };
    },
  },
  mutations: {
    "transcriptions:updateMeeting": (ctx, args) => {
      const row = meetingRow(ctx, args);
      // A test sets this to have every update refused, as by a struggling deployment.
      if (row.refuseUpdates) throw new FunctionError("Server busy", { message: "Server busy" });
      if (typeof args.fields !== "object" || args.fields === null) throw new FunctionError("Invalid fields", { message: "fields is required" });
      Object.assign(row, args.fields);
      row.updates = [...((row.updates as unknown[]) ?? []), args.fields];
      return null;
    },
  },
  actions: {
    "transcriptions:generateMeetingSummary": (ctx, args) => {
      const row = meetingRow(ctx, args);
      if (row.summary && args.force !== true) return { summary: row.summary };
      const segments = (Array.isArray(row.segments) ? (row.segments as Array<Record<string, unknown>>) : []).filter(
        (s) => typeof s.speaker === "string" && typeof s.text === "string" && s.text.trim() !== "",
      );
      if (segments.length === 0) throw new FunctionError("Nothing to summarize", { message: "A summary needs at least one transcript segment" });
      const bullets = segments.map((s, i) => ({ text: `${String(s.speaker)}: ${String(s.text).trim()}`, citations: [i + 1] }));
      const escaped = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
      Object.assign(row, {
        summary: `<h3>Discussion</h3><ul>${bullets.map((b) => `<li>${escaped(b.text)} [${b.citations[0]}]</li>`).join("")}</ul>`,
        summaryData: { actionItems: [], sections: [{ title: "Discussion", bullets }] },
      });
      ctx.backend.publish();
      return { summary: row.summary };
    },
    "transcriptions:meetingAudioUrls": (ctx, args) => {
      const row = meetingRow(ctx, args);
      return { micUrl: row.micUrl, systemUrl: row.systemUrl };
    },
  },
};
