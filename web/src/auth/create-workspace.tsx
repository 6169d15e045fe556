// The "CREATE_WORKSPACE" dialog: a named workspace that becomes the current one.

import { useConvex } from "convex/react";
import { useId, useState } from "react";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
import { windowQueryClient } from "../hosted/query-cache";
import { track } from "../bootstrap/analytics";
import { setupItem } from "../analytics/contract";
import { toasts } from "../ui/toasts";
import { normaliseWorkspace, useAuthStore, useWorkspaceStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { AlertNote } from "../ui/alert-note";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { TextField } from "../ui/field";

const createWorkspace = hostedFunction<"mutation">("workspaces:create");

export function CreateWorkspaceDialog() {
  const convex = useConvex();
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => useModalStore.getState().closeModal("CREATE_WORKSPACE");

  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed) return setError("Workspace name is required");
    setBusy(true);
    setError(null);
    try {
      const answer = (await convex.mutation(createWorkspace, { name: trimmed })) as { workspace?: Record<string, unknown> } | null;
      await windowQueryClient().invalidateQueries({ queryKey: ["workspaces:listForCurrentUser"] });
      if (!answer?.workspace) {
        setError("Failed to create workspace");
        return;
      }
      const workspace = { ...normaliseWorkspace(answer.workspace), _count: { members: 1 } };
      useWorkspaceStore.getState().setCurrentWorkspace(workspace);
      useAuthStore.getState().setWorkspaceName(workspace.name);
      useAuthStore.getState().setIsWorkspaceOwner(workspace.type === "PERSONAL");
      track({ event: "workspace_created", properties: { workspaceId: workspace.id } });
      if (workspace.type === "TEAM") setupItem("team_workspace_created");
      toasts.success("Workspace created");
      close();
    } catch (e) {
      logger.error("create-workspace", "Failed to create workspace", e);
      setError("Could not create workspace. Please try again.");
    } finally {
      setBusy(false);
    }
  };

  const formId = useId();
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && close()}
      title="Create workspace"
      description="Choose a clear name your teammates will recognize."
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button type="submit" form={formId} variant="primary" busy={busy}>
            Create workspace
          </Button>
        </>
      }
    >
      <form
        id={formId}
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <TextField label="Workspace name" value={name} placeholder="Acme team" onChange={(e) => setName(e.target.value)} data-ph-mask />
        {error ? <AlertNote>{error}</AlertNote> : null}
      </form>
    </Dialog>
  );
}
