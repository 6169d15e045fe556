import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const { logger } = await import("../../src/bootstrap/logger");
const { syncWorkspaceList } = await import("../../src/auth/workspace-sync");
const { normaliseWorkspace, useWorkspaceStore } = await import("../../src/stores/account");

const ws = (id: string, type: string) => normaliseWorkspace({ id, name: id, type });

// Loaders that record, in one shared order, the workspace asked for and what the store held as
// current when they were called.
function fakeLoaders(fail: { snippets?: boolean; words?: boolean } = {}) {
  const calls: string[] = [];
  const record = (name: string, failed: boolean | undefined) => async (id: string) => {
    calls.push(`${name} ${id} (current ${useWorkspaceStore.getState().currentWorkspace?.id ?? "none"})`);
    if (failed) throw new Error(`${name} unavailable`);
  };
  return { calls, loaders: { loadSnippets: record("snippets", fail.snippets), loadDictionaryWords: record("words", fail.words) } };
}

let warn = vi.spyOn(logger, "warn");
beforeEach(() => {
  useWorkspaceStore.getState().clearCurrentWorkspace();
  warn = vi.spyOn(logger, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("the workspace synchroniser's preload", () => {
  it.each([
    ["the stored current workspace", "t", [ws("p", "PERSONAL"), ws("t", "TEAM")], "t"],
    ["the personal one when the stored one is gone", "gone", [ws("t", "TEAM"), ws("p", "PERSONAL")], "p"],
  ])("loads the snippets and vocabulary of %s once it is stored", async (_n, current, list, chosen) => {
    if (current) useWorkspaceStore.getState().setCurrentWorkspace(ws(current, "TEAM"));
    const { calls, loaders } = fakeLoaders();
    await syncWorkspaceList(list, loaders);
    expect(calls).toEqual([`snippets ${chosen} (current ${chosen})`, `words ${chosen} (current ${chosen})`]);
    expect(warn).not.toHaveBeenCalled();
  });

  it("loads nothing for an empty list, and nothing of a kind whose loader is absent", async () => {
    const { calls, loaders } = fakeLoaders();
    await syncWorkspaceList([], loaders);
    expect(calls).toEqual([]);
    await syncWorkspaceList([ws("p", "PERSONAL")], { loadDictionaryWords: loaders.loadDictionaryWords });
    expect(calls).toEqual(["words p (current p)"]);
    await expect(syncWorkspaceList([ws("p", "PERSONAL")], {})).resolves.toBeUndefined();
  });

  it.each([
    ["snippets", { snippets: true }, "[use-workspace-sync] Failed to preload snippets:"],
    ["vocabulary", { words: true }, "[use-workspace-sync] Failed to preload dictionary words:"],
  ])("warns of a failed %s preload and still runs the other", async (_n, fail, text) => {
    const { calls, loaders } = fakeLoaders(fail);
    await expect(syncWorkspaceList([ws("p", "PERSONAL")], loaders)).resolves.toBeUndefined();
    expect(calls).toEqual(["snippets p (current p)", "words p (current p)"]);
    expect(warn.mock.calls.map((c) => [c[0], c[1]])).toEqual([["use-workspace-sync", text]]);
    expect(useWorkspaceStore.getState().currentWorkspace?.id).toBe("p");
  });
});
