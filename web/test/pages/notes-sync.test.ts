// The notes' offline save, the merge on open and the sync service, on the product's SQL core with
// a fake hosted backend (latency, failures, lost rights) in the test.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createDatabaseAccess } from "../../src/db/database";
import { loadNoteDetail, type NoteDetail } from "../../src/db/note-detail";
import { createNetworkStore } from "../../src/db/network-store";
import { createNoteSaveService, kContentNotArray, type NoteUpdate, type QueuedNote } from "../../src/db/notes-save";
import type { OfflineChangesDeps } from "../../src/db/offline-changes";
import { createQueries } from "../../src/db/queries";
import { createSyncService } from "../../src/db/sync-service";
import { SqlRig } from "../support/sql-rig";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The hosted backend's notes, as the pages see them through their calls. */
class FakeNotes {
  readonly updates: NoteUpdate[] = [];
  readonly created: Array<{ workspaceId: string; title: string; contentJson: unknown[] }> = [];
  latencyMs = 0;
  failUpdate: string | null = null;
  failCreate = false;
  canEdit = true;
  server = { title: "Server title", contentJson: [{ type: "title", children: [{ text: "Server title" }] }] as unknown[] };
  onUpdate: ((u: NoteUpdate) => void) | null = null;

  async update(u: NoteUpdate): Promise<void> {
    this.onUpdate?.(u);
    await sleep(this.latencyMs);
    if (this.failUpdate) throw new Error(this.failUpdate);
    if (!this.canEdit) throw new Error("You do not have permission to edit this note");
    this.updates.push(u);
  }
  async get(noteId: string): Promise<NoteDetail> {
    await sleep(this.latencyMs);
    return {
      note: { id: noteId, title: this.server.title, contentJson: this.server.contentJson },
      canEdit: this.canEdit,
      canDelete: this.canEdit,
      canPublish: this.canEdit,
      canShare: this.canEdit,
      isShared: !this.canEdit,
    };
  }
  async create(args: { workspaceId: string; title: string; contentJson: unknown[] }): Promise<string> {
    if (this.failCreate) throw new Error("network error");
    this.created.push(args);
    return `new-${this.created.length}`;
  }
}

/** Save windows the test closes by hand, in place of the 450 ms timer. */
class ManualWindows {
  private pending: Array<() => void> = [];
  opened = 0;
  get open() {
    return this.pending.length;
  }
  wait = (ms: number) => {
    expect(ms).toBe(450);
    this.opened++;
    return new Promise<void>((r) => this.pending.push(r));
  };
  close() {
    for (const r of this.pending.splice(0)) r();
  }
}

let rig: SqlRig;
let owner = 100;
beforeEach(() => {
  rig = new SqlRig();
});
afterEach(async () => rig.close());

/** One window: its database access, save service, sync service and network store. */
function window(hosted: FakeNotes, options: { online?: () => boolean; user?: () => string | null; wait?: (ms: number) => Promise<void> } = {}) {
  const logs: string[] = [];
  const announced: string[] = [];
  let refetches = 0;
  const access = createDatabaseAccess({ invoke: rig.invokeFor(owner++), sleep, random: () => 0, warn: (m) => logs.push(m) });
  const queries = createQueries(access);
  const online = options.online ?? (() => true);
  const user = options.user ?? (() => "u1");
  const log = (_level: string, message: string, ...values: unknown[]) => logs.push([message, ...values.map(String)].join(" "));
  const save = createNoteSaveService({
    queries,
    updateNote: (u) => hosted.update(u),
    refetchNotes: () => void refetches++,
    currentUserId: user,
    isOnline: online,
    now: Date.now,
    wait: options.wait ?? sleep,
    warn: (m) => logs.push(m),
  });
  const offlineChanges: OfflineChangesDeps = {
    createNote: (a) => hosted.create(a),
    personalWorkspaceId: () => "personal",
    queries,
    now: Date.now,
    announce: (n) => announced.push(`${n.noteId} ${n.workspaceId} ${n.title}`),
    warn: (m) => logs.push(m),
  };
  const sync = createSyncService({
    queries,
    flushNoteSave: save.flushNoteSave,
    getNote: async (noteId) => {
      const d = await hosted.get(noteId);
      return { canEdit: d.canEdit, isShared: d.isShared, title: d.note.title, contentJson: d.note.contentJson };
    },
    offlineChanges,
    currentUserId: user,
    isOnline: online,
    now: Date.now,
    log,
  });
  const detailDeps = {
    queries,
    getNote: (noteId: string) => hosted.get(noteId),
    offlineChanges,
    currentUserId: user,
    now: Date.now,
    warn: (m: string) => logs.push(m),
    error: (m: string) => logs.push(m),
  };
  let browserHandler: ((online: boolean) => void) | null = null;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const network = createNetworkStore({
    syncService: async () => sync,
    browserOnline: online,
    onBrowserChange: (h) => {
      browserHandler = h;
      return () => (browserHandler = null);
    },
    setQueryOnline: () => {},
    setTimer: (fn, ms) => {
      const t = setTimeout(fn, ms);
      timers.add(t);
      return t;
    },
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    setInterval: () => 0,
    clearInterval: () => {},
    now: Date.now,
    log,
    setModuleOnline: () => {},
  });
  return { access, queries, save, sync, network, detailDeps, logs, announced, refetches: () => refetches, browser: (v: boolean) => browserHandler?.(v) };
}

const content = (text: string) => JSON.stringify([{ type: "title", children: [{ text }] }]);
const edit = (text: string, over: Partial<QueuedNote> = {}): QueuedNote => ({
  note_id: "n1",
  user_id: "u1",
  workspace_id: "w1",
  title: text,
  content_json: content(text),
  can_edit: true,
  is_shared: false,
  ...over,
});
const sentTitles = (hosted: FakeNotes) => hosted.updates.map((u) => u.title);

describe("saving a note", () => {
  it("sends ten edits in one window once, with the last content, and all ten promises come true", async () => {
    const hosted = new FakeNotes();
    const windows = new ManualWindows();
    const w = window(hosted, { wait: windows.wait });
    const saves = Array.from({ length: 10 }, (_, i) => w.save.queueNoteSave(edit(`edit ${i + 1}`)));
    await expect.poll(() => windows.open).toBe(1);
    windows.close();
    expect(await Promise.all(saves)).toEqual(Array(10).fill(true));
    expect(sentTitles(hosted)).toEqual(["edit 10"]);
    expect(hosted.updates[0].contentJson).toEqual(JSON.parse(content("edit 10")));
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, title: "edit 10" });
    expect(windows.opened).toBe(1);
  });

  it("sends one edit per window when the edits span two windows, the last content last", async () => {
    const hosted = new FakeNotes();
    const windows = new ManualWindows();
    const w = window(hosted, { wait: windows.wait });
    const first = Array.from({ length: 5 }, (_, i) => w.save.queueNoteSave(edit(`edit ${i + 1}`)));
    await expect.poll(() => windows.open).toBe(1);
    windows.close();
    expect(await Promise.all(first)).toEqual(Array(5).fill(true));
    const second = Array.from({ length: 5 }, (_, i) => w.save.queueNoteSave(edit(`edit ${i + 6}`)));
    await expect.poll(() => windows.open).toBe(1);
    windows.close();
    expect(await Promise.all(second)).toEqual(Array(5).fill(true));
    expect(sentTitles(hosted)).toEqual(["edit 5", "edit 10"]);
    expect(windows.opened).toBe(2);
  });

  it("keeps an edit made during a send unsent and sends it again in the same flush", async () => {
    const hosted = new FakeNotes();
    hosted.latencyMs = 200;
    const w = window(hosted);
    await w.access.getDatabase();
    let later: Promise<boolean> | null = null;
    hosted.onUpdate = (u) => {
      if (u.title === "first") later = w.save.queueNoteSave(edit("second"));
    };
    const first = w.save.queueNoteSave(edit("first"));
    expect(await first).toBe(true);
    expect(sentTitles(hosted)).toEqual(["first", "second"]);
    expect(await later).toBe(true);
    expect(sentTitles(hosted)).toEqual(["first", "second"]);
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, title: "second" });
  });

  it("resolves false offline and keeps the row, which a sync 2000 ms after the network returns sends", async () => {
    const hosted = new FakeNotes();
    let online = false;
    const w = window(hosted, { online: () => online });
    await w.network.getState().initialize();
    expect(await w.save.queueNoteSave(edit("offline words"))).toBe(false);
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: false, title: "offline words" });
    expect(hosted.updates).toEqual([]);
    online = true;
    w.browser(true);
    await sleep(1500);
    expect(hosted.updates).toEqual([]);
    await sleep(1500);
    expect(sentTitles(hosted)).toEqual(["offline words"]);
    expect(w.network.getState()).toMatchObject({ isSyncing: false, pendingNotes: 0 });
    expect(w.logs).toContain("[network-store] Came back online, scheduling sync in 2000 ms");
  });

  it("sends at the next start an edit whose page closed before its window ended", async () => {
    const hosted = new FakeNotes();
    const closing = window(hosted, { wait: () => new Promise(() => {}) });
    void closing.save.queueNoteSave(edit("before close"));
    await expect.poll(async () => (await closing.queries.getNoteCache("n1", "u1"))?.title).toBe("before close");
    const next = window(hosted);
    await next.network.getState().initialize();
    await expect.poll(() => sentTitles(hosted), { timeout: 5000 }).toEqual(["before close"]);
    await expect.poll(async () => (await next.queries.getNoteCache("n1", "u1"))?.synced).toBe(true);
    expect(next.logs).toContain("[network-store] Has pending items on startup, triggering sync");
  });

  it("fails the send of cached content that is not a JSON array and keeps the row, counting each try", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("bad", { content_json: '{"type":"title"}' }), synced: false, updated_at: 5 }, null);
    for (const attempts of [1, 2]) {
      await expect(w.save.flushNoteSave({ noteId: "n1", userId: "u1" })).rejects.toThrow(kContentNotArray);
      expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: false, sync_attempts: attempts });
    }
    expect(hosted.updates).toEqual([]);
  });

  it("passes a lock that outlasts six tries to the caller and sends nothing", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted);
    await w.access.getDatabase();
    rig.tap = (_o, _c, args) => {
      if (typeof args.query === "string" && args.query.startsWith("INSERT INTO note_cache")) throw "(code: 5) database is locked";
    };
    await expect(w.save.queueNoteSave(edit("locked"))).rejects.toBe("(code: 5) database is locked");
    expect(w.logs.filter((l) => l.includes("database locked during upsertNoteCache"))).toHaveLength(5);
    expect(hosted.updates).toEqual([]);
  });

  it("stops a flush for another signed-in user and leaves the row unsent", async () => {
    const hosted = new FakeNotes();
    let user: string | null = "u1";
    const w = window(hosted, { user: () => user, wait: async () => void (user = "u2") });
    expect(await w.save.queueNoteSave(edit("mine"))).toBe(false);
    expect(hosted.updates).toEqual([]);
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: false });
  });
});

describe("opening a note", () => {
  it("shows the cached title and content over the server's while edits are unsent", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("local words"), synced: false, updated_at: 5 }, null);
    const detail = await loadNoteDetail(w.detailDeps, { noteId: "n1", workspaceId: "w1" });
    expect(detail.note.title).toBe("local words");
    expect(detail.note.contentJson).toEqual(JSON.parse(content("local words")));
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: false, title: "local words" });
  });

  it("takes the server copy into a synced row nobody touched during the fetch", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("old"), synced: true, updated_at: 5 }, null);
    const detail = await loadNoteDetail(w.detailDeps, { noteId: "n1", workspaceId: "w1" });
    expect(detail.note.title).toBe("Server title");
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, title: "Server title" });
  });

  it("keeps an unsent edit that is sent and confirmed while the fetch runs over the older server copy", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("sent edit"), synced: false, updated_at: 5 }, null);
    // The server read its copy before the edit arrived; the page's flush confirms the edit meanwhile.
    const getNote = async (noteId: string) => {
      const older = await hosted.get(noteId);
      expect(await w.save.flushNoteSave({ noteId, userId: "u1" })).toBe(true);
      return older;
    };
    const detail = await loadNoteDetail({ ...w.detailDeps, getNote }, { noteId: "n1", workspaceId: "w1" });
    expect(sentTitles(hosted)).toEqual(["sent edit"]);
    expect(detail.note.title).toBe("sent edit");
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, title: "sent edit", content_json: content("sent edit") });
  });

  it("shows a view-only note's server content and keeps its unsent edits as a new personal note", async () => {
    const hosted = new FakeNotes();
    hosted.canEdit = false;
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("my offline words"), synced: false, updated_at: 5 }, null);
    const detail = await loadNoteDetail(w.detailDeps, { noteId: "n1", workspaceId: "w1" });
    expect(detail.note.title).toBe("Server title");
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, can_edit: false, title: "Server title" });
    expect(hosted.created).toEqual([
      { workspaceId: "personal", title: "my offline words (offline changes)", contentJson: JSON.parse(content("my offline words")) },
    ]);
    expect(w.announced).toEqual(["new-1 personal my offline words (offline changes)"]);
    expect(await w.queries.getNoteCache("new-1", "u1")).toMatchObject({ synced: true, workspace_id: "personal" });
  });

  it("keeps a view-only note's unreadable unsent content as a paragraph of its text", async () => {
    const hosted = new FakeNotes();
    hosted.canEdit = false;
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("garbled", { content_json: "{not json" }), synced: false, updated_at: 5 }, null);
    await loadNoteDetail(w.detailDeps, { noteId: "n1", workspaceId: "w1" });
    expect(hosted.created.map((c) => c.contentJson)).toEqual([[{ type: "p", children: [{ text: "{not json" }] }]]);
  });

  it("keeps a view-only note's unsent edits in the cache when they cannot be kept elsewhere yet", async () => {
    const hosted = new FakeNotes();
    hosted.canEdit = false;
    hosted.failCreate = true;
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("my offline words"), synced: false, updated_at: 5 }, null);
    const detail = await loadNoteDetail(w.detailDeps, { noteId: "n1", workspaceId: "w1" });
    expect(detail.note.title).toBe("Server title");
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: false, title: "my offline words" });
  });

  it.each([
    [{ workspaceId: "w1" }, "u1", "workspaceId and noteId are required"],
    [{ noteId: "n1", workspaceId: "w1" }, null, "An authenticated user is required"],
  ])("refuses %j for user %s", async (ids, user, message) => {
    const w = window(new FakeNotes(), { user: () => user });
    await expect(loadNoteDetail(w.detailDeps, ids)).rejects.toThrow(message);
  });
});

describe("the sync service", () => {
  it("keeps the unsent edits of a note that became view-only before the server copy replaces them", async () => {
    const hosted = new FakeNotes();
    hosted.canEdit = false;
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("lost rights words"), synced: false, updated_at: 5 }, null);
    expect(await w.sync.runSync()).toEqual({ notesSynced: 0, usageSynced: 0 });
    expect(hosted.created.map((c) => c.title)).toEqual(["lost rights words (offline changes)"]);
    expect(await w.queries.getNoteCache("n1", "u1")).toMatchObject({ synced: true, title: "Server title", can_edit: false });
    expect(w.logs.some((l) => l.startsWith("[sync-service] Dropping unsent edits for a view-only note n1"))).toBe(true);
  });

  it("with nobody signed in only empties the usage events", async () => {
    const hosted = new FakeNotes();
    const w = window(hosted, { user: () => null });
    const db = await w.access.getDatabase();
    await db.execute("INSERT INTO usage_queue (id, created_at, duration_ms, word_count) VALUES ('a', 1, 1, 1), ('b', 2, 1, 1)");
    await w.queries.upsertNoteCache({ ...edit("x"), synced: false, updated_at: 5 }, null);
    expect(await w.sync.runSync()).toEqual({ notesSynced: 0, usageSynced: 2 });
    expect(await db.select("SELECT * FROM usage_queue")).toEqual([]);
    expect(hosted.updates).toEqual([]);
    expect(await w.sync.getPendingCounts()).toEqual({ notes: 0, usage: 0 });
  });

  it("runs one sync at a time: a second run answers zeros and a second trigger does nothing", async () => {
    const hosted = new FakeNotes();
    hosted.latencyMs = 300;
    const w = window(hosted);
    await w.queries.upsertNoteCache({ ...edit("one"), synced: false, updated_at: 5 }, null);
    const first = w.network.getState().triggerSync();
    await expect.poll(() => w.sync.isSyncInProgress()).toBe(true);
    expect(await w.sync.runSync()).toEqual({ notesSynced: 0, usageSynced: 0 });
    expect(await w.network.getState().triggerSync()).toBeUndefined();
    expect(await first).toEqual({ notesSynced: 1, usageSynced: 0 });
    expect(sentTitles(hosted)).toEqual(["one"]);
  });
});
