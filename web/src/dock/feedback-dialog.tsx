// "Send feedback" ("SEND_FEEDBACK"): free text sent to the hosted backend, trimmed.

import { ConvexError } from "convex/values";
import { useConvex } from "convex/react";
import { useId, useState } from "react";
import { logger } from "../bootstrap/logger";
import { toasts } from "../ui/toasts";
import { hostedFunction } from "../hosted/hooks";
import { useModalStore } from "../stores/modal";
import { AlertNote } from "../ui/alert-note";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { TextArea } from "../ui/field";

const submitFeedback = hostedFunction<"mutation">("feedback:submit");

/** The service's readable message for the failure, else the dialog's own. */
function feedbackFailure(error: unknown): string {
  const data = error instanceof ConvexError ? (error.data as unknown) : null;
  const message = data && typeof data === "object" ? (data as { message?: unknown }).message : typeof data === "string" ? data : undefined;
  return typeof message === "string" && message.trim() ? message.trim() : "Failed to send feedback";
}

export function FeedbackDialog() {
  const convex = useConvex();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const close = () => useModalStore.getState().closeModal("SEND_FEEDBACK");

  const send = async () => {
    const content = text.trim();
    if (!content) return setError("Please enter your feedback");
    setSending(true);
    setError(null);
    try {
      await convex.mutation(submitFeedback, { content });
      toasts.success("Thanks for your feedback!");
      close();
    } catch (e) {
      logger.error("feedback", "Failed to send feedback", e);
      setError(feedbackFailure(e));
    } finally {
      setSending(false);
    }
  };

  const formId = useId();
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && close()}
      dismissible={!sending}
      title="Send feedback"
      description="Share an idea, report a problem, or tell us what would make Zarn better."
      footer={
        <>
          <Button onClick={close} disabled={sending}>
            Cancel
          </Button>
          <Button type="submit" form={formId} variant="primary" busy={sending} disabled={!text.trim()}>
            Send feedback
          </Button>
        </>
      }
    >
      <form
        id={formId}
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <TextArea
          label="Your feedback"
          rows={5}
          value={text}
          placeholder="What happened, and what would you like to see instead?"
          onChange={(e) => setText(e.target.value)}
          // Ctrl+Enter (⌘ on macOS) sends, as in a chat box.
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
          disabled={sending}
          data-ph-mask
        />
        {error ? <AlertNote>{error}</AlertNote> : null}
      </form>
    </Dialog>
  );
}
