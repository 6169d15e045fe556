// The main window's network starter, inside the router: the network store starts with the window,
// and a note's edits kept as a new note are announced with a way to open it.

import { useEffect } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { announcements, useNetworkStore, type Announcement } from "../db/notes";
import { paths } from "../ui/paths";

/** The main window's root: starts the network store and shows where kept edits went. */
export function NetworkStoreStarter() {
  const navigate = useNavigate();
  useEffect(() => {
    void useNetworkStore.getState().initialize();
  }, []);
  useEffect(() => {
    const show = (e: Event) => {
      const { noteId, workspaceId, title } = (e as CustomEvent<Announcement>).detail;
      toast.info("Your offline changes were kept as a new note", {
        description: `You can no longer edit that note, so your unsent edits are in "${title}".`,
        action: { label: "Open", onClick: () => void navigate(paths.noteDetail(workspaceId, noteId)) },
      });
    };
    announcements.addEventListener("kept", show);
    return () => announcements.removeEventListener("kept", show);
  }, [navigate]);
  return null;
}
