import { describe, expect, it } from "vitest";
import { capturedAt, pageSegments, quotedCut } from "../../src/admin/context-view";

describe("the captured context as the admin console shows it", () => {
  it("lists the first 20 of 25 page segments, each cut to 100, and counts the rest", () => {
    const segments = Array.from({ length: 25 }, (_, i) => (i === 0 ? "x".repeat(101) : `segment ${i}`));
    const shown = pageSegments(segments)!;
    expect(shown.heading).toBe("Page Text (25 segments):");
    expect(shown.shown).toHaveLength(20);
    expect(shown.shown[0]).toBe(`${"x".repeat(100)}...`);
    expect(shown.shown[19]).toBe("segment 19");
    expect(shown.more).toBe("... and 5 more segments");
  });

  it("has no note for 20 segments and no list for none", () => {
    expect(pageSegments(Array.from({ length: 20 }, (_, i) => `s${i}`))!.more).toBeNull();
    expect(pageSegments([])).toBeNull();
  });

  it.each([
    [null, 200, undefined, "Not available"],
    ["", 200, undefined, "Not available"],
    [null, 200, "No selection", "No selection"],
    ["hello", 200, undefined, '"hello"'],
    ["a".repeat(200), 200, undefined, `"${"a".repeat(200)}"`],
    ["a".repeat(201), 200, undefined, `"${"a".repeat(200)}..."`],
    ["b".repeat(501), 500, undefined, `"${"b".repeat(500)}..."`],
  ])("%j cut at %i reads as expected", (text, limit, fallback, shown) => {
    expect(quotedCut(text, limit, fallback)).toBe(shown);
  });

  it("says Never before any capture", () => {
    expect(capturedAt({ capturedAt: 0 })).toBe("Never");
    expect(capturedAt(null)).toBe("Never");
    expect(capturedAt({ capturedAt: Date.UTC(2026, 2, 4, 9, 5, 7) })).toMatch(/^Mar [45], \d\d:\d\d:07/);
  });
});
