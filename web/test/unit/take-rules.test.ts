import { describe, expect, it } from "vitest";
import {
  countWords,
  describeMicrophoneError,
  isInsideFolder,
  isLikelySilentTake,
  isRetryableFailure,
  isWorkerTokenFresh,
  remoteAudioExtension,
  stopFailureOutcome,
} from "../../src/recording/take-rules";

describe("the silence guard", () => {
  it.each([
    ["quiet and the thank-you phrase", 0.005, "Thank you.", true],
    ["quiet and empty", 0.001, "   ", true],
    ["quiet and a phrase behind a run of marks", 0.009, "  Like and subscribe!?! ", true],
    ["loud enough with the phrase", 0.02, "Thank you.", false],
    ["at the threshold itself", 0.01, "Thank you.", false],
    ["no peak reported", null, "Thank you.", false],
    ["quiet but real words", 0.005, "Thank you for the report.", false],
    ["quiet, the phrase with a mark inside", 0.005, "thank, you", false],
  ])("%s", (_name, peakLevel, text, silent) => {
    expect(isLikelySilentTake({ peakLevel, text })).toBe(silent);
  });
});

describe("what a failed stop does", () => {
  const generic = "No audio detected. Check your microphone settings and try again.";
  it.each([
    ["no session", "No active recording session", { log: false, cue: false, notice: null }],
    ["the back end's silence", "Audio is silent", { log: false, cue: true, notice: generic }],
    ["captured nothing", "No audio data captured - microphone may not be working", {
      log: false,
      cue: true,
      notice: "No audio was captured. Check if your microphone is muted or disconnected, then try again.",
    }],
    // The guard has already told the user and played its cue.
    ["the guard", "No audio detected [guard]", { log: false, cue: false, notice: null }],
    ["no audio file", "Session ended without audioPath or audioSaveId", { log: false, cue: false, notice: null }],
    ["upload", "HTTP request failed: 502", { log: true, cue: true, notice: "Could not upload clip." }],
    ["websocket", "websocket write failed", { log: true, cue: true, notice: "Could not upload clip." }],
    ["worker", "Worker error: overloaded", { log: true, cue: true, notice: "Could not process clip." }],
    ["a microphone failure", "failed to start input stream for 'USB Mic'", {
      log: true,
      cue: true,
      notice: `Could not start microphone "USB Mic". Check that it's connected and not in use by another app.`,
    }],
    ["anything else", "boom", { log: true, cue: true, notice: "Recording failed." }],
  ])("%s", (_name, message, outcome) => {
    expect(stopFailureOutcome(message)).toEqual(outcome);
  });
});

describe("microphone descriptions", () => {
  it.each([
    ["Recording failed after trying available devices", "No working microphone found."],
    ["NO RESPONSIVE MICROPHONE FOUND", "No working microphone found."],
    [
      "Microphone did not start capturing audio within 2s for 'Blue Yeti'",
      `Microphone "Blue Yeti" did not start capturing audio. Try reconnecting it or selecting a different mic in Settings.`,
    ],
    [
      "microphone did not start capturing audio within 2s",
      "Microphone did not start capturing audio. Try reconnecting it or selecting a different mic in Settings.",
    ],
    ["failed to confirm microphone capture readiness", "Microphone was not ready in time. Try again or select a different mic in Settings."],
    ["No default input device", "No microphone is currently available. Connect or enable one in system settings."],
    ["failed to build input stream", "Could not start your microphone. Check that it's connected and not in use by another app."],
    [
      "Failed to get config for 'Cam' and 'Other'",
      `Microphone "Cam" is not compatible with the current recording settings. Select a different mic in Settings.`,
    ],
    ["unsupported sample format", "Your microphone is not compatible with the current recording settings. Select a different mic in Settings."],
    ["no audio detected", "No audio detected. Check your microphone settings and try again."],
    ["the network went away", null],
    ["   ", null],
  ])("%s", (text, description) => {
    expect(describeMicrophoneError(new Error(text))).toBe(description);
  });
});

const b64url = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");
const token = (claims: Record<string, unknown>) => `${b64url({ alg: "HS256" })}.${b64url(claims)}.sig`;

describe("a cached worker token", () => {
  const now = Date.UTC(2026, 11, 16, 9);
  const s = now / 1000;
  const ours = { userId: "u_ada", workspaceId: "w_ada" };
  const good = { sub: "u_ada", wid: "w_ada", iat: s - 60, exp: s + 7200 };
  it.each([
    ["two hours left", token(good), true],
    ["under one hour left", token({ ...good, exp: s + 3599 }), false],
    ["another workspace", token({ ...good, wid: "w_team" }), false],
    ["another user", token({ ...good, sub: "u_bob" }), false],
    ["an iss member", token({ ...good, iss: "https://elsewhere" }), false],
    ["issued a minute ahead", token({ ...good, iat: s + 60 }), false],
    ["issued 20 s ahead (clock skew)", token({ ...good, iat: s + 20 }), true],
    ["a life over one day", token({ ...good, iat: s - 10, exp: s - 10 + 86_401 }), false],
    ["exp not after iat", token({ ...good, iat: s + 7200 - 30, exp: s + 7200 - 30 }), false],
    ["exp as text", token({ ...good, exp: String(s + 7200) }), false],
    ["two parts", `${b64url({})}.${b64url(good)}`, false],
    ["an empty signature", `${b64url({})}.${b64url(good)}.`, false],
    ["claims not JSON", `a.${Buffer.from("not json").toString("base64url")}.c`, false],
    ["claims a list", `a.${b64url([good])}.c`, false],
    ["no token", null, false],
  ])("%s", (_name, t, fresh) => {
    expect(isWorkerTokenFresh(t, ours, now)).toBe(fresh);
  });
});

describe("word counts and failures worth another try", () => {
  it.each([
    ["one two  three", 3],
    ["\tone\u00a0two\nthree\r\n", 3],
    ["\u00a0\u00a0", 0],
    ["", 0],
    ["naïve café", 2],
    // Only the listed spaces part words: an em space does not.
    ["one\u2003two", 1],
  ])("%j has %i words", (text, n) => {
    expect(countWords(text)).toBe(n);
  });

  it.each([
    ["status 503", Object.assign(new Error("x"), { status: 503 }), true],
    ["status 408 as text", Object.assign(new Error("x"), { status: "408" }), true],
    ["status 429 in the data", Object.assign(new Error("x"), { data: { status: 429 } }), true],
    ["status 400", Object.assign(new Error("timeout"), { status: 400 }), false],
    ["status 404 as text", { status: " 404 " }, false],
    ["a fetch type error", new TypeError("Failed to fetch"), true],
    ["connection lost", new Error("Connection lost while action was in flight"), true],
    ["a time-out", new Error("Request TIMEOUT"), true],
    ["a plain failure", new Error("Invalid workspace"), false],
  ])("%s", (_name, error, retryable) => {
    expect(isRetryableFailure(error)).toBe(retryable);
  });
});

describe("paths in the take folder", () => {
  const folder = "/tmp/run/zarn";
  it.each([
    ["a take", "/tmp/run/zarn/take-1.opus", true],
    ["a take in a sub-folder", "/tmp/run/zarn/a/take.opus", true],
    ["the folder itself", "/tmp/run/zarn/", false],
    ["a way out by ..", "/tmp/run/zarn/../x", false],
    ["a way out deeper", "/tmp/run/zarn/a/../../../etc/passwd", false],
    ["a . segment", "/tmp/run/zarn/./take.opus", false],
    ["another case", "/tmp/run/ZARN/take.opus", false],
    ["a sibling sharing the prefix", "/tmp/run/zarn-other/take.opus", false],
    ["a relative path", "tmp/run/zarn/take.opus", false],
    ["elsewhere", "/home/ada/take.opus", false],
  ])("%s", (_name, path, inside) => {
    expect(isInsideFolder(path, folder)).toBe(inside);
  });
});

describe("the extension of a remote audio file", () => {
  it.each([
    ["https://cdn.test/a/b/clip.MP3?sig=1.2", "mp3"],
    ["  https://cdn.test/a/take.opus  ", "opus"],
    // Without a dot the whole segment is taken, and kept only when it could be an extension.
    ["https://cdn.test/a/mp3", "mp3"],
    ["https://cdn.test/a/audio-file", "wav"],
    ["https://cdn.test/a/file.verylongext", "wav"],
    ["https://cdn.test/a/file.we-bm", "wav"],
  ])("%s", (url, ext) => {
    expect(remoteAudioExtension(url)).toBe(ext);
  });
});
