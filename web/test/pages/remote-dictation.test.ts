// The main window ends, once after start, a remote dictation session an earlier run left open.

import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

const stops = () => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === "remoteDictation:stop").map((m) => (m.args as unknown[])[0]);

it("a session left open under this desktop's stored id is stopped; another desktop's is left", async () => {
  rig.backend!.db.remoteSessions.push(
    { _id: "rs_other", userId: "u_ada", desktopInstanceId: "desk-2", status: "active" },
    { _id: "rs_left", userId: "u_ada", desktopInstanceId: "desk-1", status: "active" },
  );
  const page = await rig.open("app", "/", { init: "localStorage.setItem('zarn.remote-dictation.desktop-instance-id', '  desk-1 ');" });
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await eventually(() => stops().length === 1);
  expect(stops()).toEqual([{ desktopInstanceId: "desk-1", sessionId: "rs_left" }]);
  expect(rig.backend!.db.remoteSessions.map((r) => r.status)).toEqual(["active", "stopped"]);
});
