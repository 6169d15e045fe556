// The clip history of the personal home: search, the clip list from the hosted backend, and the
// row actions of clip-actions.ts on one audio player.

import * as Menu from "@radix-ui/react-dropdown-menu";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { useHotkeys } from "react-hotkeys-hook";
import { useConvex } from "convex/react";
import { useAnalytics } from "../../analytics/context";
import { windowClipSaver, windowHostedCalls, windowNotify } from "../../recording/use-recording";
import { toast } from "sonner";
import { nativeCommands } from "../../bindings/commands.generated";
import { logger } from "../../bootstrap/logger";
import { listenSafely } from "../../client/events";
import { assetUrl, invokePlugin, pluginCommands } from "../../client/plugin-commands";
import { paths } from "../../ui/paths";
import { windowQueryClient } from "../../hosted/query-cache";
import { useQueryGate } from "../../hosted/gate";
import { useSettingsStore } from "../../stores/settings";
import { useWorkspaceStore } from "../../stores/account";
import { Highlighted } from "../resources/shared-resource-list-page";
import { dictionaryWords, freshList, snippets, windowHosted, type HostedCalls } from "../resources/resources";
import { createClipActions, type AudioPlayer, type ClipHelpers } from "./clip-actions";
import { changedByClips, clipFromHosted, createdText, hasAudio, hasText, type Clip } from "./clip-logic";
import { Download, MoreHorizontal, Pause, Play, Trash2 } from "lucide-react";
import { ConfirmDialog } from "../../notes/sharing/confirmations";
import { Badge } from "../../ui/badge";
import { Button, IconButton } from "../../ui/button";
import { cn } from "../../ui/cn";
import { Dialog } from "../../ui/dialog";
import { EmptyState } from "../../ui/empty-state";
import { kMenuItem, kMenuPanel } from "../../ui/menu-panel";
import { SkeletonLines } from "../../ui/skeleton";
import { SearchField } from "../../ui/search-field";
import { Spinner } from "../../ui/spinner";
import { downloadRemoteAudio, isUnderTempAudioDir, type ClipSaver, type QuickTranscriptionInput } from "../../recording/clips";
import { shortcutCaps } from "../../recording/shortcut-rules";

export const kSearchDebounceMs = 300;
const kCheck = "size-4 cursor-pointer rounded-sm align-middle accent-(--color-accent)";
export const kMinSearchLength = 3;

/** The clip helpers the list needs of the clip persistence: the take folder's rule and its saver. */
export function windowClipHelpers(saver: ClipSaver): ClipHelpers {
  return {
    fetchQuickAudioUrl: async (transcriptionId) => (await saver.fetchQuickAudioUrl({ transcriptionId })) as { url?: unknown },
    downloadRemoteAudio: async (url, fileNamePrefix) => (await downloadRemoteAudio({ url, fileNamePrefix })).absolutePath,
    isUnderTempAudioDir,
    readAudioFile: async (path, name, type) => {
      const bytes = await invokePlugin<number[] | ArrayBuffer>(pluginCommands.fsReadFile, { path, options: {} });
      return new File([bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes)], name, { type });
    },
    createQuickTranscription: (args) => saver.createQuickTranscription(args as unknown as QuickTranscriptionInput),
    removeFile: async (path) => void (await invokePlugin(pluginCommands.fsRemove, { path, options: {} })),
  };
}

// The web view's media engine streams only web and blob addresses, not the shell's own schemes: a
// prepared recording is read whole through the asset protocol and played from its bytes. A load
// that a later one or a stop overtook is dropped; its failure surfaces in the next play.
function htmlPlayer(audio: HTMLAudioElement): AudioPlayer {
  audio.preload = "none";
  audio.crossOrigin = "anonymous";
  let loading: Promise<void> = Promise.resolve();
  let generation = 0;
  const release = () => {
    if (audio.src.startsWith("blob:")) URL.revokeObjectURL(audio.src);
  };
  return {
    load: (src) => {
      const mine = ++generation;
      loading = (async () => {
        const response = await fetch(src);
        if (!response.ok) throw new Error(`Could not read the audio file (${response.status})`);
        const bytes = await response.blob();
        if (mine !== generation) return;
        release();
        audio.src = URL.createObjectURL(bytes);
        audio.currentTime = 0;
      })();
      loading.catch(() => {});
    },
    play: async () => {
      await loading;
      await audio.play();
    },
    pause: () => audio.pause(),
    stop: () => {
      generation++;
      audio.pause();
      release();
      audio.removeAttribute("src");
      audio.load();
    },
    onEnded: (h) => audio.addEventListener("ended", h),
  };
}

export function ClipHistory({ workspaceId, hosted = windowHosted }: { workspaceId: string; hosted?: HostedCalls }) {
  const navigate = useNavigate();
  const convex = useConvex();
  const analytics = useAnalytics();
  const [text, setText] = useState("");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [pendingDelete, setPendingDelete] = useState<Clip[] | null>(null);
  const [fullText, setFullText] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  audio.current ??= typeof Audio === "undefined" ? null : new Audio();
  const open = useQueryGate(!!workspaceId);
  const queries = windowQueryClient();

  useHotkeys("mod+f", () => searchField.current?.focus(), {
    scopes: ["GLOBAL"],
    enableOnFormTags: true,
    enableOnContentEditable: true,
    preventDefault: true,
  });

  useEffect(() => {
    const t = setTimeout(() => setSearch(text.trim().length >= kMinSearchLength ? text.trim() : ""), kSearchDebounceMs);
    return () => clearTimeout(t);
  }, [text]);

  const params = { limit: search ? 100 : 20, offset: 0, search, workspaceId };
  const list = useQuery({
    queryKey: ["user", "transcriptions", params],
    queryFn: async () => {
      if (!workspaceId) throw new Error("workspaceId is required");
      const answer = (await hosted.query("transcriptions:listQuick", params)) as { transcriptions?: Record<string, unknown>[] } | null;
      return (answer?.transcriptions ?? []).map(clipFromHosted);
    },
    placeholderData: keepPreviousData,
    enabled: open,
  });
  const clips = useMemo(() => list.data ?? [], [list.data]);
  const refetch = useRef(list.refetch);
  useEffect(() => {
    refetch.current = list.refetch;
  });

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = listenSafely("transcription-complete", () => {
      clearTimeout(timer);
      timer = setTimeout(() => void refetch.current(), kSearchDebounceMs);
    });
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, []);

  const actions = useMemo(() => {
    const player = audio.current ? htmlPlayer(audio.current) : { load() {}, play: async () => {}, pause() {}, stop() {}, onEnded() {} };
    return createClipActions({
      helpers: windowClipHelpers(windowClipSaver(windowHostedCalls(convex), windowNotify, (event, properties) => analytics.track({ event, properties }))),
      commands: nativeCommands,
      player,
      assetUrl,
      workspaceId: () => useWorkspaceStore.getState().currentWorkspace?.id ?? workspaceId,
      isOnline: () => navigator.onLine,
      now: Date.now,
      snippets: () => freshList(snippets, workspaceId),
      vocabulary: () => freshList(dictionaryWords, workspaceId),
      persona: () => ({ ...useSettingsStore.getState().transcriptionPersonaSettings }),
      settingsLanguage: () => useSettingsStore.getState().language,
      removeClips: async (transcriptionIds, ws) => void (await hosted.mutation("transcriptions:removeQuickBulk", { transcriptionIds, workspaceId: ws })),
      refreshClipQueries: () => void queries.invalidateQueries({ predicate: (q) => changedByClips(q.queryKey) }),
      createNote: async (ws, title, contentJson) => {
        const created = (await hosted.mutation("notes:create", { workspaceId: ws, contentJson, title })) as { note?: { id?: string } };
        if (!created?.note?.id) throw new Error("Could not create note");
        return created.note.id;
      },
      openNote: (ws, id) => void navigate(paths.noteDetail(ws, id), { state: { isNew: true } }),
      copy: async (t) => void (await invokePlugin(pluginCommands.clipboardWriteText, { text: t })),
      refetch: () => void refetch.current(),
      toast: { success: (t) => void toast.success(t), error: (t) => void toast.error(t), info: (t) => void toast.info(t) },
      log: (m, ...v) => logger.error("history-table", m, ...v),
    });
  }, [hosted, workspaceId, navigate, queries, convex, analytics]);
  const playback = useSyncExternalStore(actions.subscribe, actions.playback);
  const busy = useSyncExternalStore(actions.subscribe, actions.busy);
  useEffect(
    () => () => {
      const player = audio.current;
      if (!player) return;
      player.pause();
      if (player.src.startsWith("blob:")) URL.revokeObjectURL(player.src);
      player.removeAttribute("src");
    },
    [],
  );

  const ids = new Set(clips.map((c) => c.id));
  const selection = clips.filter((c) => selected.has(c.id) && ids.has(c.id));
  const searching = (text.trim().length >= kMinSearchLength && text.trim() !== search) || (!!search && list.isFetching);

  let body;
  if (list.isLoading)
    body = (
      <div aria-busy="true" className="py-2">
        <SkeletonLines lines={4} />
      </div>
    );
  else if (list.error && clips.length === 0)
    body = (
      <EmptyState
        title={<span role="heading" aria-level={3}>Failed to load clips</span>}
        description="There was an error loading your clips. Please try again."
        action={<Button onClick={() => void list.refetch()}>Retry</Button>}
      />
    );
  else if (clips.length === 0)
    body = search ? (
      <EmptyState title={<span role="heading" aria-level={3}>No matching clips</span>} description="Try a different word or phrase." />
    ) : (
      <NoClipsYet />
    );
  else
    body = (
      <table className="clip-table w-full table-fixed border-collapse text-body">
        <thead>
          <tr className="border-b border-line text-left text-caption font-medium text-fg-muted">
            <th className="w-9 py-2 pl-1">
              <input
                type="checkbox"
                className={kCheck}
                aria-label="Select all clips"
                checked={selection.length === clips.length}
                onChange={() => setSelected(selection.length === clips.length ? new Set() : new Set(clips.map((c) => c.id)))}
              />
            </th>
            <th className="py-2 font-medium">Text</th>
            <th className="w-28 py-2">
              <span className="sr-only">Actions</span>
            </th>
            <th className="w-32 py-2 font-medium">Created</th>
            <th className="w-10 py-2">
              <span className="sr-only">More</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {clips.map((clip) => (
            <tr key={clip.id} data-clip={clip.id} className="group border-b border-line align-middle transition-colors last:border-b-0 hover:bg-surface-hover" title={hasText(clip) ? "Click to copy clip text" : undefined} onClick={(e) => {
              // The menu's items are drawn elsewhere but their clicks still reach the row.
              if ((e.target as HTMLElement).closest("button,input,a,[role='menu'],[role='menuitem']")) return;
              if (hasText(clip)) void actions.copy(clip);
            }}>
              <td className="py-2 pl-1">
                <input
                  type="checkbox"
                  className={kCheck}
                  aria-label="Select clip"
                  checked={selected.has(clip.id)}
                  onChange={() =>
                    setSelected((s) => {
                      const n = new Set(s);
                      if (n.has(clip.id)) n.delete(clip.id);
                      else n.add(clip.id);
                      return n;
                    })
                  }
                />
              </td>
              <td data-ph-mask className="py-2 pr-3">
                <div className="line-clamp-2 text-fg [&_mark]:rounded-sm [&_mark]:bg-surface-selected [&_mark]:text-accent">
                {clip.status === "PROCESSING" ? (
                  <Spinner size="sm" label="Processing…" showLabel />
                ) : clip.status === "FAIL" ? (
                  clip.micTranscript ? <span className="error-text text-danger">{clip.micTranscript}</span> : <span className="text-danger">Clip failed. Try recording again.</span>
                ) : clip.micTranscript ? (
                  <Highlighted text={clip.micTranscript} query={search} />
                ) : (
                  "No transcript"
                )}
                </div>
                {clip.metadata?.editInstruction?.trim() ? (
                  <span title={`Edit instruction: ${clip.metadata.editInstruction}`}>
                    <Badge tone="info" className="mt-1">Edit</Badge>
                  </span>
                ) : null}
              </td>
              <td className="py-2">
                <div className="flex items-center gap-0.5">
                  {hasAudio(clip) ? (
                    <>
                      <IconButton
                        size="sm"
                        className="play"
                        label={playback.loaded === clip.id && playback.playing ? "Pause" : "Play"}
                        icon={playback.loaded === clip.id && playback.playing ? <Pause aria-hidden size={16} /> : <Play aria-hidden size={16} />}
                        onClick={() => void actions.play(clip)}
                      />
                      <IconButton size="sm" label="Download audio" icon={<Download aria-hidden size={16} />} onClick={() => void actions.download(clip)} />
                    </>
                  ) : null}
                  <IconButton size="sm" label="Delete" icon={<Trash2 aria-hidden size={16} />} disabled={busy.deleting} onClick={() => setPendingDelete([clip])} />
                </div>
              </td>
              <td className="py-2 text-small whitespace-nowrap text-fg-muted">{createdText(clip)}</td>
              <td className="py-2 text-right">
                <ClipMenu
                  items={[
                    { label: "View full text", disabled: !hasText(clip), run: () => setFullText(clip.micTranscript) },
                    { label: "Copy text", disabled: !hasText(clip), run: () => void actions.copy(clip) },
                    { label: "Turn into note", disabled: !hasText(clip) || !workspaceId || busy.creatingNote, run: () => void actions.turnIntoNote(clip) },
                    { label: "Download audio", disabled: !hasAudio(clip), run: () => void actions.download(clip) },
                    {
                      label: "Regenerate",
                      disabled: !hasAudio(clip) || !navigator.onLine || busy.regenerating.has(clip.id),
                      run: () => void actions.regenerate(clip),
                    },
                    { label: "Delete", disabled: busy.deleting, run: () => setPendingDelete([clip]) },
                  ]}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );

  return (
    <div className="clip-history flex flex-col gap-3">
      <div className="relative">
        <SearchField ref={searchField} label="Search clips" placeholder="Search clips…" value={text} onChange={setText} searching={searching} />
      </div>
      {body}
      {selection.length > 0 ? (
        <div className="selection-bar sticky bottom-4 z-10 flex flex-wrap items-center justify-end gap-2 rounded-card border border-line bg-surface-overlay px-4 py-2 shadow-overlay">
          <Button size="sm" className="mr-auto" onClick={() => setSelected(selection.length === clips.length ? new Set() : new Set(clips.map((c) => c.id)))}>
            {selection.length === clips.length ? `Deselect ${selection.length}` : "Select all"}
          </Button>
          <Button size="sm" onClick={() => void actions.downloadMany(selection.filter(hasAudio))}>
            Download audio
          </Button>
          <Button size="sm" variant="danger" disabled={busy.deleting} onClick={() => setPendingDelete(selection)}>
            Delete
          </Button>
        </div>
      ) : null}
      <ConfirmDialog
        open={pendingDelete !== null}
        title={pendingDelete?.length === 1 ? "Delete clip?" : `Delete ${pendingDelete?.length ?? 0} clips?`}
        text={
          pendingDelete?.length === 1
            ? "This will permanently remove the audio and the text."
            : "This will permanently remove the audio and the text for all selected clips."
        }
        confirmLabel="Delete"
        onCancel={() => setPendingDelete(null)}
        onConfirm={() => {
          const confirmed = pendingDelete;
          if (!confirmed || busy.deleting) return;
          setPendingDelete(null);
          void actions.remove(confirmed).then((gone) => setSelected((s) => new Set([...s].filter((id) => !gone.includes(id)))));
        }}
      />
      <Dialog open={fullText !== null} onOpenChange={(o) => !o && setFullText(null)} title="Clip text" footer={<Button onClick={() => setFullText(null)}>Close</Button>}>
        <p data-ph-mask className="text-body whitespace-pre-wrap text-fg">
          {fullText}
        </p>
      </Dialog>
    </div>
  );
}

// The shortcut is the back end's: it is read again when the empty list shows, as another window may
// have changed it since this one started.
function NoClipsYet() {
  const shortcut = useSettingsStore((s) => s.recordingShortcut);
  useEffect(() => void useSettingsStore.getState().fetchRecordingShortcut(), []);
  return (
    <EmptyState
      title={<span role="heading" aria-level={3}>No clips yet</span>}
      description="Use your shortcut to start recording."
      action={
        <p className="shortcut-keys inline-flex gap-1" aria-label="Recording shortcut">
          {shortcutCaps(shortcut).map((cap) => (
            <kbd key={cap} className="inline-grid h-6 min-w-6 place-items-center rounded-item border border-b-2 border-line-strong bg-surface-raised px-1.5 font-sans text-caption font-medium text-fg">
              {cap}
            </kbd>
          ))}
        </p>
      }
    />
  );
}

interface ClipMenuItem {
  label: string;
  disabled: boolean;
  run(): void;
}

function ClipMenu({ items }: { items: ClipMenuItem[] }) {
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger
        aria-label="Clip actions"
        className="inline-grid size-7 place-items-center rounded-control text-fg-muted transition-colors hover:bg-surface-active hover:text-fg data-[state=open]:bg-surface-active data-[state=open]:text-fg"
      >
        <MoreHorizontal aria-hidden size={16} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={4} collisionPadding={8} className={kMenuPanel}>
          {items.map((item) => (
            <Menu.Item key={item.label} className={cn(kMenuItem, item.label === "Delete" && "text-danger")} disabled={item.disabled} onSelect={item.run}>
              {item.label}
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
