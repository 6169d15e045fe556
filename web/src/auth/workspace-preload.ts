// What the workspace synchroniser preloads once it has chosen a workspace: its snippets and its
// vocabulary, through the local database's loaders. The main window's root hands the loaders in;
// without one the synchroniser preloads nothing of that kind.

import { createContext } from "react";
import { logger } from "../bootstrap/logger";

export interface WorkspacePreloaders {
  loadSnippets?(workspaceId: string): Promise<unknown>;
  loadDictionaryWords?(workspaceId: string): Promise<unknown>;
}

export const kNoPreloaders: WorkspacePreloaders = Object.freeze({});

export const WorkspacePreloadContext = createContext<WorkspacePreloaders>(kNoPreloaders);

const kPreloads = [
  ["loadSnippets", "[use-workspace-sync] Failed to preload snippets:"],
  ["loadDictionaryWords", "[use-workspace-sync] Failed to preload dictionary words:"],
] as const;

/** Starts both preloads of `workspaceId`; one failing neither stops the other nor throws. */
export async function preloadWorkspace(workspaceId: string, loaders: WorkspacePreloaders): Promise<void> {
  await Promise.all(
    kPreloads.map(async ([name, failure]) => {
      const load = loaders[name];
      if (!load) return;
      try {
        await load.call(loaders, workspaceId);
      } catch (error) {
        logger.warn("use-workspace-sync", failure, error);
      }
    }),
  );
}
