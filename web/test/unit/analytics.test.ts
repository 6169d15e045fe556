import { beforeEach, describe, expect, it } from "vitest";
import { installLocalStorage } from "../support/local-storage";

const storage = installLocalStorage();
const { createActivationStore, readBackActivation, defaultActivationRecord, rehydrateActivation } = await import("../../src/stores/activation");
const { applyPermissionOutcome, onboardingStarted, pasteQualified, permissionOutcome, setupItem, stepCompleted, teamFigures } = await import("../../src/analytics/contract");
const { contractProperties, cutPersonProperties } = await import("../../src/bootstrap/analytics");

type Sent = Array<[string, Record<string, unknown>]>;

function rig(start = new Date(2026, 4, 10, 9, 0, 0)) {
  let now = start;
  const store = createActivationStore(() => now);
  const sent: Sent = [];
  const deps = { store, send: (e: string, p: Record<string, unknown>) => void sent.push([e, p]), now: () => now };
  return { store, sent, deps, advance: (ms: number) => (now = new Date(now.getTime() + ms)) };
}

const paste = (targetApp: string, over: Record<string, unknown> = {}) => ({ autoPaste: true, textLength: 5, outcome: "applied", targetApp, ...over });
const kDay = 86_400_000;

beforeEach(() => storage.clear());

describe("production activation from insertions", () => {
  it("sends nothing for three insertions into one application on one day, then once for a fourth into a second, never again", () => {
    const { sent, deps } = rig();
    const activations = () => sent.filter(([e]) => e === "production_activated");
    for (let i = 0; i < 3; i++) pasteQualified(paste("Editor"), null, deps);
    expect(activations()).toEqual([]);
    pasteQualified(paste("Terminal"), null, deps);
    expect(activations()).toEqual([["production_activated", { activation_type: "three_insertions_two_contexts", days_from_first_launch: 0 }]]);
    pasteQualified(paste("Browser"), null, deps);
    pasteQualified(paste("Mail"), null, deps);
    expect(activations()).toHaveLength(1);
  });

  it("sends nothing for two insertions, even into two applications", () => {
    const { sent, deps } = rig();
    pasteQualified(paste("Editor"), null, deps);
    pasteQualified(paste("Terminal"), null, deps);
    expect(sent.filter(([e]) => e === "production_activated")).toEqual([]);
  });

  it("counts a second day as a second context", () => {
    const { sent, deps, advance } = rig();
    pasteQualified(paste("Editor"), "2026-05-01T00:00:00.000Z", deps);
    pasteQualified(paste("Editor"), null, deps);
    advance(kDay);
    pasteQualified(paste("Editor"), "2026-05-01T00:00:00.000Z", deps);
    expect(sent.filter(([e]) => e === "production_activated").map(([, p]) => p.days_from_first_launch)).toEqual([1]);
  });

  it.each([
    ["auto paste off", { autoPaste: false }],
    ["empty text", { textLength: 0 }],
    ["a confident failure", { outcome: "confident_failure" }],
    ["a hidden text target", { outcome: "hidden_text_target" }],
  ])("ignores a paste with %s", (_n, over) => {
    const { sent, deps, store } = rig();
    for (let i = 0; i < 4; i++) pasteQualified(paste(`App${i}`, over), null, deps);
    expect(sent).toEqual([]);
    expect(store.getState().actionDays).toEqual({});
  });

  it("sends first value once, with the seconds since the first start and since sign-up", () => {
    const { sent, deps, advance } = rig(new Date("2026-05-10T09:00:00.000Z"));
    advance(90_000);
    pasteQualified(paste("Editor", { outcome: "ambiguous" }), "2026-05-10T08:00:00.000Z", deps);
    pasteQualified(paste("Editor"), "2026-05-10T08:00:00.000Z", deps);
    expect(sent.filter(([e]) => e === "first_value_completed")).toEqual([
      ["first_value_completed", { seconds_from_first_launch: 90, seconds_from_signup: 3690, value_type: "text_inserted" }],
    ]);
  });
});

describe("the onboarding contract events", () => {
  it("sends reopened each time, a fresh install once, and a step once with its seconds", () => {
    const { sent, deps, advance } = rig();
    onboardingStarted("fresh_install", deps);
    onboardingStarted("fresh_install", deps);
    onboardingStarted("reopened", deps);
    onboardingStarted("reopened", deps);
    advance(42_500);
    stepCompleted("signed_in", deps);
    stepCompleted("signed_in", deps);
    expect(sent).toEqual([
      ["onboarding_started", { entry: "fresh_install" }],
      ["onboarding_started", { entry: "reopened" }],
      ["onboarding_started", { entry: "reopened" }],
      ["onboarding_step_completed", { seconds_elapsed: 42, step: "signed_in" }],
    ]);
  });

  it("sends a setup item once, and team activation from the team figures once", () => {
    const { sent, deps } = rig();
    teamFigures({ memberCount: 2, noteCount: 0, activeMemberCount: 1 }, null, deps);
    teamFigures({ memberCount: 3, noteCount: 1, activeMemberCount: 2 }, null, deps);
    teamFigures({ memberCount: 3, noteCount: 4, activeMemberCount: 3 }, null, deps);
    setupItem("snippet", deps);
    setupItem("snippet", deps);
    expect(sent).toEqual([
      ["setup_item_completed", { item: "team_member_joined" }],
      ["setup_item_completed", { item: "team_note_created" }],
      ["production_activated", { activation_type: "team_second_member_active", days_from_first_launch: 0 }],
      ["setup_item_completed", { item: "snippet" }],
    ]);
  });
});

describe("permission outcomes", () => {
  it.each([
    [true, false, false, "granted"],
    [true, true, true, "granted"],
    [false, false, true, "not_determined"],
    [false, false, false, "not_determined"],
    [false, true, true, "denied"],
    [false, true, false, undefined],
  ])("granted %s, requested %s, settled %s → %s", (granted, requested, settled, status) => {
    expect(permissionOutcome(granted, requested, settled)).toBe(status);
  });

  it("sends a status only when it differs from the last one stored", () => {
    const { sent, deps, store } = rig();
    applyPermissionOutcome("microphone", false, true, deps);
    applyPermissionOutcome("microphone", false, true, deps);
    store.getState().markPermissionRequested("microphone");
    applyPermissionOutcome("microphone", false, false, deps);
    applyPermissionOutcome("microphone", false, true, deps);
    applyPermissionOutcome("microphone", true, true, deps);
    expect(sent).toEqual([
      ["permission_result", { permission: "microphone", status: "not_determined" }],
      ["permission_result", { permission: "microphone", status: "denied" }],
      ["permission_result", { permission: "microphone", status: "granted" }],
    ]);
  });
});

describe("what leaves for the analytics service", () => {
  it.each([
    ["onboarding_started", { entry: "reopened", workspaceId: "w", email: "a@b" }, { entry: "reopened" }],
    ["permission_result", { permission: "microphone", status: "denied", extra: 1 }, { permission: "microphone", status: "denied" }],
    ["first_value_completed", { seconds_from_first_launch: 3, seconds_from_signup: undefined, value_type: "text_inserted", text: "secret" }, { seconds_from_first_launch: 3, value_type: "text_inserted" }],
  ] as const)("a contract event %s keeps only its listed properties", (event, properties, kept) => {
    expect(contractProperties(event, properties)).toEqual(kept);
  });

  it("cuts person properties to app_version and created_at, at the top and inside the properties", () => {
    const event = {
      event: "$identify",
      $set: { app_version: "1.1.195", email: "ada@example.test" },
      properties: { $set_once: { created_at: "2026-01-01", name: "Ada" }, $set: { name: "Ada" }, plan: "team" },
    };
    expect(cutPersonProperties(event)).toEqual({
      event: "$identify",
      $set: { app_version: "1.1.195" },
      properties: { $set_once: { created_at: "2026-01-01" }, $set: {}, plan: "team" },
    });
  });
});

describe("the activation record's read-back", () => {
  const current = { ...defaultActivationRecord(new Date("2026-05-10T09:00:00.000Z")) };
  it.each([
    ["fields of their types", { stepsSent: ["signed_in"], actionDays: { "2026-05-09": 2 } }, { stepsSent: ["signed_in"], actionDays: { "2026-05-09": 2 } }],
    ["an unknown step", { stepsSent: ["signed_in", "danced"], setupListDismissed: true }, { stepsSent: [], setupListDismissed: false }],
    ["a count that is text", { actionDays: { "2026-05-09": "2" } }, { actionDays: {} }],
    ["a non-object", "x", { stepsSent: [] }],
  ])("%s", (_n, stored, expected) => {
    expect(readBackActivation(stored, current)).toMatchObject(expected);
  });

  it("keeps the first start's time across starts by writing it back", async () => {
    const first = rig(new Date("2026-05-10T09:00:00.000Z")).store;
    await rehydrateActivation(first);
    const second = rig(new Date("2026-06-01T09:00:00.000Z")).store;
    await rehydrateActivation(second);
    expect(second.getState().firstLaunchAt).toBe("2026-05-10T09:00:00.000Z");
  });
});
