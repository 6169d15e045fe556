import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { MemoryRouter } from "react-router";
import { QueryClient } from "@tanstack/react-query";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const items = await import("../../src/pages/resources/items");
const { dictionaryWords, snippets, cachedList, freshList, resourceMutations } =
  await import("../../src/pages/resources/resources");
const { SharedResourceListPage, Highlighted } =
  await import("../../src/pages/resources/shared-resource-list-page");
const { TooltipProvider } = await import("../../src/ui/tooltip");
const { useDictionaryWordStore } = await import("../../src/stores/simple");

const word = (over: Record<string, unknown> = {}) =>
  items.toDictionaryWord({
    id: "w1",
    word: "Zarn",
    soundsLike: "zaarn",
    isCorrection: true,
    isActive: true,
    isShared: false,
    workspaceId: "ws",
    createdById: "u1",
    createdBy: { name: "Ada" },
    ...over,
  });

describe("search and highlight", () => {
  it("matches the query as literal text, in any case, in the word or its sounds-like form", () => {
    const list = [
      word({ id: "1", word: "a.b" }),
      word({ id: "2", word: "axb", soundsLike: null }),
      word({ id: "3", word: "x", soundsLike: "A.B." }),
    ];
    expect(
      items.filterItems(list, "  A.B ", items.wordMatches).map((w) => w.id),
    ).toEqual(["1", "3"]);
    expect(items.highlightParts("a.b axb A.B", "a.b")).toEqual([
      { text: "a.b", match: true },
      { text: " axb ", match: false },
      { text: "A.B", match: true },
    ]);
    expect(
      renderToStaticMarkup(
        createElement(Highlighted, { text: "(a+b) a.b", query: "a+b" }),
      ),
    ).toMatch(/^<span>\(<\/span><mark[^>]*>a\+b<\/mark><span>\) a\.b<\/span>$/);
    expect(items.filterItems(list, "", items.wordMatches)).toHaveLength(3);
  });
});

describe("the list page's columns", () => {
  const render = (
    workspaceType: "PERSONAL" | "TEAM",
    list = [
      word(),
      word({ id: "w2", createdById: "u2", createdBy: { name: "" } }),
    ],
  ) =>
    renderToStaticMarkup(
      createElement(
        TooltipProvider,
        null,
        createElement(
          MemoryRouter,
          null,
          createElement(SharedResourceListPage<ReturnType<typeof word>>, {
            texts: {
              title: "Your vocabulary",
              primaryLabel: "Word",
              secondaryLabel: "Sounds like",
            } as never,
            workspaceId: "ws",
            workspaceType,
            userId: "u1",
            items: list,
            isLoading: false,
            error: null,
            retry: () => {},
            matches: items.wordMatches,
            primary: (w, h) => h(w.word),
            secondary: (w, h) => h(w.soundsLike ?? "—"),
            onCreate: () => {},
            onEdit: () => {},
            remove: async () => {},
            onRemoved: () => {},
            deleteTexts: {} as never,
            canChangeSharing: (w) =>
              items.canChangeSharing(w, "u1", workspaceType),
            showTeamColumns: items.showsTeamColumns(workspaceType),
            toggleTexts: {} as never,
            setShared: async () => {},
            setActive: async () => {},
          }),
        ),
      ),
    );

  it("shows neither Created by nor Shared in a personal workspace", () => {
    const html = render("PERSONAL");
    expect(html).not.toContain("Created by");
    expect(html).not.toContain('aria-label="Shared"');
    expect(html).toContain("2 total");
  });

  it("shows the creator and a sharing switch only the creator may use in a team workspace", () => {
    const html = render("TEAM");
    expect(html).toMatch(
      /<th[^>]*>Created by<\/th><th[^>]*>Shared<\/th><th[^>]*>Enabled<\/th>/,
    );
    expect(html).toMatch(
      /<span class="[^"]*rounded-full[^"]*">A<\/span><span[^>]*>You<\/span>/,
    );
    expect(html).toMatch(
      /<span class="[^"]*rounded-full[^"]*">\?<\/span><span[^>]*>Unknown<\/span>/,
    );
    const switches = [
      ...html.matchAll(
        /<button[^>]*role="switch"[^>]*aria-label="Shared"[^>]*>|<button[^>]*aria-label="Shared"[^>]*role="switch"[^>]*>/g,
      ),
    ].map((m) => / disabled=""/.test(m[0]));
    expect(switches).toEqual([false, true]);
  });

  it("draws only the first screen of a long list and keeps the whole list's count", () => {
    const long = Array.from({ length: 5000 }, (_, i) =>
      word({ id: `w${i}`, word: `word ${i}` }),
    );
    const html = render("PERSONAL", long);
    const drawn = html.match(/<tr data-id=/g) ?? [];
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(40);
    expect(html).toContain('data-id="w0"');
    expect(html).toContain("5000 total");
  });

  it("lets anyone change sharing in a personal workspace and only the creator in a team one", () => {
    expect(
      items.canChangeSharing({ createdById: "u2" }, "u1", "PERSONAL"),
    ).toBe(true);
    expect(items.canChangeSharing({ createdById: "u2" }, "u1", "TEAM")).toBe(
      false,
    );
    expect(items.canChangeSharing({ createdById: "u1" }, "u1", "TEAM")).toBe(
      true,
    );
    expect(items.canChangeSharing({ createdById: "u1" }, null, "TEAM")).toBe(
      false,
    );
  });
});

describe("removing items one by one", () => {
  it.each([
    [
      "an item already gone (404) counts as removed",
      [null, Object.assign(new Error("gone"), { status: 404 }), null],
      ["a", "b", "c"],
      null,
    ],
    [
      "the hosted backend's not-found status counts too",
      [
        null,
        Object.assign(new Error("x"), {
          data: { status: 404, message: "Word not found" },
        }),
        null,
      ],
      ["a", "b", "c"],
      null,
    ],
    [
      "and its not-found code",
      [
        null,
        Object.assign(new Error("x"), { data: { code: "NOT_FOUND" } }),
        null,
      ],
      ["a", "b", "c"],
      null,
    ],
    [
      "a text that names something else not found stops the run",
      [null, new Error("Workspace not found"), null],
      ["a"],
      "Workspace not found",
    ],
    [
      "so does a bare text",
      [null, "Dictionary word not found", null],
      ["a"],
      "Dictionary word not found",
    ],
    [
      "another failure stops the run, earlier removals stay",
      [null, new Error("server error"), null],
      ["a"],
      "server error",
    ],
  ])("%s", async (_name, failures, removedIds, error) => {
    const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
    const events: string[] = [];
    const result = await items.removeEach(
      list,
      async (item) => {
        const f = failures[list.indexOf(item)];
        if (f) throw f;
      },
      (item) => events.push(item.id),
    );
    expect(result.removedIds).toEqual(removedIds);
    expect(events).toEqual(removedIds);
    expect(
      result.error === null ? null : items.messageOf(result.error, "x"),
    ).toBe(error);
  });
});

describe("the dialogs' checks", () => {
  it.each([
    [{ word: "  ", isCorrection: false }, "Word is required"],
    [
      { word: "Zarn", isCorrection: true, soundsLike: "  " },
      "Sounds like is required for corrections",
    ],
  ])("refuses the word form %j", (over, error) => {
    expect(items.checkWord({ ...items.kInitialWordForm, ...over })).toEqual({
      ok: false,
      error,
    });
  });

  it("sends a trimmed word, and sounds-like only for a correction", () => {
    expect(
      items.checkWord({
        ...items.kInitialWordForm,
        word: " Zarn ",
        soundsLike: "left over",
      }),
    ).toMatchObject({ ok: true, value: { word: "Zarn", soundsLike: null } });
    expect(
      items.checkWord({
        ...items.kInitialWordForm,
        word: "Zarn",
        isCorrection: true,
        soundsLike: " zaarn ",
      }),
    ).toMatchObject({ value: { soundsLike: "zaarn" } });
  });

  it.each([
    [
      { text: " ", expansion: "x" },
      { ok: false, error: "Listen for text is required" },
    ],
    [
      { text: "sig", expansion: " \n\t " },
      { ok: false, error: "Replacement text is required" },
    ],
    [
      { text: " sig ", expansion: "  Best,\n  Ada \n\n" },
      { ok: true, value: { text: "sig", expansion: "  Best,\n  Ada" } },
    ],
  ])("checks the snippet form %j", (over, expected) => {
    expect(
      items.checkSnippet({ ...items.kInitialSnippetForm, ...over }),
    ).toMatchObject(expected);
  });
});

describe("the lists for dictation and the synchroniser", () => {
  const hosted = (answer: unknown) => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    return {
      calls,
      query: async (name: string, args: Record<string, unknown>) => (
        calls.push([name, args]),
        answer
      ),
      mutation: async (name: string, args: Record<string, unknown>) => {
        calls.push([name, args]);
        if (args.dictionaryWordId === "gone")
          throw Object.assign(new Error("not found"), { status: 404 });
        return {};
      },
    };
  };

  it("offline, reads what the persisted store holds and asks nobody", async () => {
    useDictionaryWordStore
      .getState()
      .setDictionaryWordsForWorkspace({
        workspaceId: "ws",
        dictionaryWords: [{ id: "w1", word: "Zarn", isActive: true }],
      });
    const h = hosted({ dictionaryWords: [] });
    const list = await freshList(
      dictionaryWords,
      "ws",
      new QueryClient(),
      h,
      () => false,
    );
    expect(list.map((w) => [w.id, w.word])).toEqual([["w1", "Zarn"]]);
    expect(h.calls).toEqual([]);
    expect(cachedList(snippets, "ws", new QueryClient())).toEqual([]);
  });

  it("online, fetches the workspace's list, maps it and keeps it for offline use", async () => {
    const h = hosted({
      dictionaryWords: [
        {
          id: "w9",
          word: "Qubit",
          createdAt: 1_700_000_000_000,
          createdBy: { name: "Ada", avatarUrl: null },
        },
      ],
    });
    const queries = new QueryClient();
    const list = await freshList(
      dictionaryWords,
      "ws2",
      queries,
      h,
      () => true,
    );
    expect(h.calls).toEqual([["dictionaryWords:list", { workspaceId: "ws2" }]]);
    expect(list[0]).toMatchObject({
      id: "w9",
      word: "Qubit",
      createdBy: { name: "Ada" },
    });
    expect(list[0].createdAt).toBeInstanceOf(Date);
    expect(
      useDictionaryWordStore
        .getState()
        .dictionaryWordsByWorkspaceId.ws2.map((w) => w.id),
    ).toEqual(["w9"]);
    expect(cachedList(dictionaryWords, "ws2", queries)[0].word).toBe("Qubit");
  });

  it("creates in the current workspace, removes in the item's own, and refuses without a workspace", async () => {
    const h = hosted({ dictionaryWords: [] });
    const m = resourceMutations(
      dictionaryWords,
      h,
      new QueryClient(),
      () => "current",
    );
    await m.create({ word: "Zarn" });
    await expect(
      m.remove(word({ id: "gone", workspaceId: "other" })),
    ).rejects.toThrow("not found");
    expect(h.calls).toEqual([
      ["dictionaryWords:create", { workspaceId: "current", word: "Zarn" }],
      [
        "dictionaryWords:remove",
        { dictionaryWordId: "gone", workspaceId: "other" },
      ],
    ]);
    const none = resourceMutations(
      dictionaryWords,
      h,
      new QueryClient(),
      () => {
        throw new Error("No workspace selected");
      },
    );
    await expect(none.update("w1", { isActive: false })).rejects.toThrow(
      "No workspace selected",
    );
  });
});
