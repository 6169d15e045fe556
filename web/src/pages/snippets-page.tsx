// The Snippets page (`SnippetsPage`) and its snippet dialogs.

import { useState } from "react";
import { useParams } from "react-router";
import { toast } from "sonner";
import { track } from "../bootstrap/analytics";
import { useAnalyticsStore } from "../stores/activation";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { TextArea, TextField } from "../ui/field";
import { FormDialog, Toggle } from "./resources/form-dialog";
import {
  canChangeSharing,
  checkSnippet,
  kInitialSnippetForm,
  messageOf,
  showsTeamColumns,
  snippetMatches,
  type Snippet,
  type SnippetForm,
} from "./resources/items";
import { resourceMutations, snippets, useResourceList } from "./resources/resources";
import { SharedResourceListPage } from "./resources/shared-resource-list-page";

const mutations = () => resourceMutations(snippets);

function SnippetDialog({ snippet, onClose }: { snippet?: Snippet; onClose(): void }) {
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const [form, setForm] = useState<SnippetForm>(
    snippet ? { text: snippet.text, expansion: snippet.expansion, isActive: snippet.isActive, isShared: snippet.isShared } : kInitialSnippetForm,
  );
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const submit = async () => {
    const checked = checkSnippet(form);
    if (!checked.ok) return setError(checked.error);
    const { text, expansion, isActive, isShared } = checked.value;
    setSubmitting(true);
    try {
      if (snippet) {
        await mutations().update(snippet.id, { expansion, isActive, isShared, text, title: snippet.title || text });
        toast.success("Snippet updated");
      } else {
        await mutations().create({ expansion, isActive, isShared, text, title: text });
        track({ event: "snippet_created", properties: { expansionLength: expansion.length, textLength: text.length } });
        useAnalyticsStore.getState().markSetupItem("snippet");
        toast.success("Snippet created");
        setForm(kInitialSnippetForm);
      }
      onClose();
    } catch (e) {
      if (snippet) {
        logger.error("snippets", "Failed to update snippet", e);
        toast.error("Could not update snippet. Please try again.");
      } else toast.error(messageOf(e, "Could not create snippet. Please try again."));
    } finally {
      setSubmitting(false);
    }
  };
  return (
    <FormDialog
      title={snippet ? "Edit snippet" : "New snippet"}
      description={snippet ? "Update the phrase Zarn listens for and the text it inserts." : "Turn a short spoken phrase into text you use often."}
      submitLabel={snippet ? "Save changes" : "Create snippet"}
      submitting={submitting}
      error={error}
      onSubmit={() => void submit()}
      onCancel={onClose}
    >
      <TextField label="Listen for" value={form.text} placeholder="My work email" onChange={(e) => setForm({ ...form, text: e.target.value })} />
      <TextArea
        label="And replace it with"
        rows={4}
        value={form.expansion}
        placeholder="jane@example.com"
        onChange={(e) => setForm({ ...form, expansion: e.target.value })}
      />
      {workspace?.type === "TEAM" ? (
        <Toggle
          label={`Share with ${workspace.name} workspace`}
          hint="Allow teammates to use this snippet"
          checked={form.isShared}
          onChange={(v) => setForm({ ...form, isShared: v })}
        />
      ) : null}
    </FormDialog>
  );
}

export function SnippetsPage() {
  const { workspaceId } = useParams();
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const list = useResourceList(snippets, workspaceId);
  const modals = useModalStore();
  const type = workspace?.type ?? null;
  const editing = modals.openModals.includes("UPDATE_SNIPPET") ? modals.getModalPayload<{ snippet: Snippet }>("UPDATE_SNIPPET")?.snippet : undefined;
  return (
    <>
      <SharedResourceListPage<Snippet>
        texts={{
          title: "Your snippets",
          description: "Save time on the things you say a lot.",
          searchPlaceholder: "Search snippets…",
          noWorkspace: "Select or create a workspace to manage snippets.",
          errorTitle: "Failed to load snippets",
          errorDescription: "There was an error loading your snippets. Please try again.",
          emptyTitle: "No snippets yet",
          emptyDescription: "Create a snippet to expand a short phrase into text you use often.",
          noMatchTitle: "No matches",
          noMatchDescription: "Try a different word or phrase.",
          createLabel: "New snippet",
          primaryLabel: "Replace",
          secondaryLabel: "With",
          selectAllLabel: "Select all snippets",
          selectLabel: "Select snippet",
        }}
        workspaceId={workspaceId}
        workspaceType={type}
        userId={userId}
        items={list.data ?? []}
        isLoading={list.isLoading}
        error={list.error}
        retry={() => void list.refetch()}
        matches={snippetMatches}
        primary={(s, h) => h(s.text)}
        secondary={(s, h) => h(s.expansion)}
        copyValue={(s) => s.expansion}
        copy={async (text) => void (await invokePlugin(pluginCommands.clipboardWriteText, { text }))}
        onCreate={() => modals.openModal("CREATE_SNIPPET")}
        onEdit={(s) => modals.openModal("UPDATE_SNIPPET", { snippet: s })}
        remove={(s) => mutations().remove(s)}
        onRemoved={() => track({ event: "snippet_deleted" })}
        deleteTexts={{
          title: (n) => (n === 1 ? "Delete snippet?" : `Delete ${n} snippets?`),
          description: (n) => (n === 1 ? "This will permanently remove this snippet." : "This will permanently remove the selected snippets."),
          success: (n) => (n === 1 ? "Snippet deleted" : `${n} snippets deleted`),
          failure: (n) => (n === 1 ? "Failed to delete snippet" : "Failed to delete selected snippets"),
        }}
        canChangeSharing={(s) => canChangeSharing(s, userId, type)}
        showTeamColumns={showsTeamColumns(type)}
        toggleTexts={{
          shared: "Snippet shared",
          unshared: "Snippet unshared",
          enabled: "Snippet enabled",
          disabled: "Snippet disabled",
          error: "Failed to update snippet",
          permission: "Only the snippet owner can change sharing.",
        }}
        setShared={(s, v) => mutations().update(s.id, { isShared: v })}
        setActive={(s, v) => mutations().update(s.id, { isActive: v })}
      />
      {modals.openModals.includes("CREATE_SNIPPET") ? <SnippetDialog onClose={() => modals.closeModal("CREATE_SNIPPET")} /> : null}
      {editing ? <SnippetDialog key={editing.id} snippet={editing} onClose={() => modals.closeModal("UPDATE_SNIPPET")} /> : null}
    </>
  );
}

export const Component = SnippetsPage;
