import { describe, expect, it } from "vitest";
import {
  acceptsRateInput,
  committedRate,
  photoProblem,
  shownRate,
} from "../../src/pages/settings/inputs";

describe("hourly rate", () => {
  it.each([
    ["", true],
    ["50", true],
    ["12.3", true],
    ["12.34", true],
    ["12.", true],
    [".5", true],
    ["12.345", false],
    ["1.2.3", false],
    ["-5", false],
    ["1e3", false],
    ["12a", false],
    [" 12", false],
  ])("typing %j is %s", (text, accepted) => {
    expect(acceptsRateInput(text)).toBe(accepted);
  });

  it.each([
    ["75.5", 40, 75.5],
    ["20000", 40, 10000],
    ["10000", 40, 10000],
    ["0", 40, 0],
    ["abc", 40, 40],
    [".", 40, 40],
    ["", 40, 40],
  ])(
    "leaving the field with %j (was %d) stores %d",
    (text, previous, stored) => {
      expect(committedRate(text, previous)).toBe(stored);
    },
  );

  it("shows nothing for no rate and the number otherwise", () => {
    expect(shownRate(0)).toBe("");
    expect(shownRate(10000)).toBe("10000");
    expect(shownRate(12.5)).toBe("12.5");
  });
});

const fiveMiB = 5 * 1024 * 1024;

describe("profile photo", () => {
  it.each([
    [{ type: "image/png", size: fiveMiB }, null],
    [{ type: "image/jpeg", size: 1 }, null],
    [{ type: "image/png", size: fiveMiB + 1 }, "Image must be less than 5MB"],
    [{ type: "application/pdf", size: 10 }, "Please select an image file"],
    [{ type: "", size: 10 }, "Please select an image file"],
  ])("%j is refused with %j", (file, problem) => {
    expect(photoProblem(file)).toBe(problem);
  });
});
