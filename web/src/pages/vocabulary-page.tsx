// The Vocabulary page (`DictionaryWordsPage`) and its word dialogs.

import { useState, type ReactNode } from "react";
import { useParams } from "react-router";
import { toast } from "sonner";
import { track } from "../bootstrap/analytics";
import { useAnalyticsStore } from "../stores/activation";
import { logger } from "../bootstrap/logger";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { TextField } from "../ui/field";
import { FormDialog, Toggle } from "./resources/form-dialog";
import {
  canChangeSharing,
  checkWord,
  kInitialWordForm,
  messageOf,
  showsTeamColumns,
  wordMatches,
  type DictionaryWord,
  type WordForm,
} from "./resources/items";
import { dictionaryWords, resourceMutations, useResourceList } from "./resources/resources";
import { SharedResourceListPage } from "./resources/shared-resource-list-page";

const mutations = () => resourceMutations(dictionaryWords);

function WordDialog({ word, onClose }: { word?: DictionaryWord; onClose(): void }) {
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const [form, setForm] = useState<WordForm>(
    word
      ? { word: word.word, soundsLike: word.soundsLike ?? "", isCorrection: word.isCorrection, isActive: word.isActive, isShared: word.isShared }
      : kInitialWordForm,
  );
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const submit = async () => {
    const checked = checkWord(form);
    if (!checked.ok) return setError(checked.error);
    setSubmitting(true);
    try {
      if (word) {
        await mutations().update(word.id, checked.value);
        toast.success("Word updated");
      } else {
        await mutations().create(checked.value);
        track({ event: "dictionary_word_created", properties: { isCorrection: checked.value.isCorrection } });
        useAnalyticsStore.getState().markSetupItem("dictionary_word");
        toast.success("Word added to vocabulary");
        setForm(kInitialWordForm);
      }
      onClose();
    } catch (e) {
      if (word) {
        logger.error("vocabulary", "Failed to update word", e);
        toast.error("Could not update word. Please try again.");
      } else toast.error(messageOf(e, "Could not add word. Please try again."));
    } finally {
      setSubmitting(false);
    }
  };
  return (
    <FormDialog
      title={word ? "Edit vocabulary word" : "Add to vocabulary"}
      description={word ? "Update how Zarn recognizes this word or correction." : "Help Zarn recognize specific words, names, or terms."}
      submitLabel={word ? "Save changes" : "Add word"}
      submitting={submitting}
      error={error}
      onSubmit={() => void submit()}
      onCancel={onClose}
    >
      <Toggle
        label="Correct a misspelling"
        hint="Map a common mistake to the correct spelling"
        checked={form.isCorrection}
        onChange={(v) => setForm({ ...form, isCorrection: v, soundsLike: v ? form.soundsLike : "" })}
      />
      {form.isCorrection ? (
        <TextField
          label="Sounds like (misspelling)"
          hint="Any word that sounds similar will be corrected"
          value={form.soundsLike}
          placeholder="Zaarn"
          onChange={(e) => setForm({ ...form, soundsLike: e.target.value })}
        />
      ) : null}
      <TextField
        label={form.isCorrection ? "Correct spelling" : "Word"}
        value={form.word}
        placeholder="Zarn"
        onChange={(e) => setForm({ ...form, word: e.target.value })}
      />
      {workspace?.type === "TEAM" ? (
        <Toggle
          label={`Share with ${workspace.name} workspace`}
          hint="Allow teammates to use this word"
          checked={form.isShared}
          onChange={(v) => setForm({ ...form, isShared: v })}
        />
      ) : null}
    </FormDialog>
  );
}

const chip = (node: ReactNode) => (
  <code className="chip rounded-item border border-line bg-surface-sunken px-1.5 py-0.5 font-mono text-small text-fg">{node}</code>
);

export function DictionaryWordsPage() {
  const { workspaceId } = useParams();
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const list = useResourceList(dictionaryWords, workspaceId);
  const modals = useModalStore();
  const type = workspace?.type ?? null;
  const editing = modals.openModals.includes("UPDATE_DICTIONARY_WORD")
    ? modals.getModalPayload<{ dictionaryWord: DictionaryWord }>("UPDATE_DICTIONARY_WORD")?.dictionaryWord
    : undefined;
  return (
    <>
      <SharedResourceListPage<DictionaryWord>
        texts={{
          title: "Your vocabulary",
          description: "Help Zarn recognize specific words and names.",
          searchPlaceholder: "Search vocabulary…",
          noWorkspace: "Select or create a workspace to manage your vocabulary.",
          errorTitle: "Failed to load vocabulary",
          errorDescription: "There was an error loading your vocabulary. Please try again.",
          emptyTitle: "No words yet",
          emptyDescription: "Add words to help Zarn recognize specific terms, names, and phrases.",
          noMatchTitle: "No matches",
          noMatchDescription: "Try a different word or pronunciation.",
          createLabel: "New word",
          primaryLabel: "Word",
          secondaryLabel: "Sounds like",
          selectAllLabel: "Select all words",
          selectLabel: "Select word",
        }}
        workspaceId={workspaceId}
        workspaceType={type}
        userId={userId}
        items={list.data ?? []}
        isLoading={list.isLoading}
        error={list.error}
        retry={() => void list.refetch()}
        matches={wordMatches}
        primary={(w, h) => chip(h(w.word))}
        secondary={(w, h) => (w.soundsLike ? chip(h(w.soundsLike)) : "—")}
        onCreate={() => modals.openModal("CREATE_DICTIONARY_WORD")}
        onEdit={(w) => modals.openModal("UPDATE_DICTIONARY_WORD", { dictionaryWord: w })}
        remove={(w) => mutations().remove(w)}
        onRemoved={() => track({ event: "dictionary_word_deleted" })}
        deleteTexts={{
          title: (n) => (n === 1 ? "Delete word?" : `Delete ${n} words?`),
          description: (n, item) =>
            n === 1
              ? `This will permanently remove "${(item as DictionaryWord).word}" from your vocabulary.`
              : "This will permanently remove the selected words from your vocabulary.",
          success: (n) => (n === 1 ? "Word deleted" : `${n} words deleted`),
          failure: (n) => (n === 1 ? "Failed to delete word" : "Failed to delete selected words"),
        }}
        canChangeSharing={(w) => canChangeSharing(w, userId, type)}
        showTeamColumns={showsTeamColumns(type)}
        toggleTexts={{
          shared: "Word shared",
          unshared: "Word unshared",
          enabled: "Word enabled",
          disabled: "Word disabled",
          error: "Failed to update word",
          permission: "Only the word owner can change sharing.",
        }}
        setShared={(w, v) => mutations().update(w.id, { isShared: v })}
        setActive={(w, v) => mutations().update(w.id, { isActive: v })}
      />
      {modals.openModals.includes("CREATE_DICTIONARY_WORD") ? <WordDialog onClose={() => modals.closeModal("CREATE_DICTIONARY_WORD")} /> : null}
      {editing ? <WordDialog key={editing.id} word={editing} onClose={() => modals.closeModal("UPDATE_DICTIONARY_WORD")} /> : null}
    </>
  );
}

export const Component = DictionaryWordsPage;
