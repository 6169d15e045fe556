import { describe, expect, it } from "vitest";
import { secondsSaved } from "../../src/diagnostics/stats-format";
import { checklistOrder, greeting, isStatsImage, periodText, statsFileName, timeSavedParts } from "../../src/pages/home/home-logic";

describe("the setup checklist's order", () => {
  it.each([
    [null, "unknown", ["word", "snippet", "meeting-audio", "team"]],
    ["meetings", "solo", ["meeting-audio", "word", "snippet", "team"]],
    ["meetings", "team", ["team", "meeting-audio", "word", "snippet"]],
    ["messages", "unknown", ["snippet", "word", "meeting-audio", "team"]],
    ["technical", "team", ["team", "word", "snippet", "meeting-audio"]],
    ["documents", "team", ["team", "word", "snippet", "meeting-audio"]],
  ])("intent %s with team choice %s", (intent, teamMode, order) => {
    expect(checklistOrder(intent, teamMode).map((i) => i.id)).toEqual(order);
  });
});

describe("the time saved against typing", () => {
  it.each([
    [700, 1200, "20m", ""],
    [10, 17, "<1", "min"],
    [2135, 3660, "1h 1m", ""],
    [2100, 3600, "1h", ""],
  ])("%i words save %i seconds, shown as %s %s", (words, seconds, value, unit) => {
    expect(secondsSaved(words)).toBe(seconds);
    expect(timeSavedParts(seconds)).toEqual({ value, unit });
  });
});

describe("the home page's texts", () => {
  it("names the period, the greeting and the image file by the local date", () => {
    expect(["daily", "weekly", "monthly", "yearly", null].map(periodText)).toEqual(["today", "this week", "this month", "today", "today"]);
    expect([greeting(undefined), greeting(null), greeting({ name: "" }), greeting({ name: "Ada" })]).toEqual([
      "Welcome",
      "Welcome back",
      "Welcome back",
      "Welcome back, Ada",
    ]);
    expect(statsFileName(new Date(2026, 0, 5, 23, 59))).toBe("zarn-stats-2026-01-05.png");
  });

  it("knows the statistics image among the page's downloads by its saved name", () => {
    const names = ["zarn-stats-2026-01-05.png", "zarn-stats-2026-01-05 (2).png", "clip-7.ogg", "zarn-log-2026.txt", "my-zarn-stats-2026-01-05.png", undefined];
    expect(names.map(isStatsImage)).toEqual([true, true, false, false, false, false]);
  });
});
