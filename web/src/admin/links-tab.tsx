// The admin console's link testers: a "zarn://" deep link handed to the main window's own
// handler (the URL opener does not open the app's scheme), and a join token sent to the join page.

import { useState } from "react";
import { useNavigate } from "react-router";
import { useDeepLinkHandler } from "../links/deep-link-handler";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { Button } from "../ui/button";
import { TextField } from "../ui/field";
import { Section } from "./section";

function Field(props: { label: string; prefix?: string; placeholder: string; button: string; onSubmit(value: string): void }) {
  const [value, setValue] = useState("");
  return (
    <form
      className="flex w-full max-w-md items-center gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit(value);
      }}
    >
      {props.prefix ? <span className="admin-prefix">{props.prefix}</span> : null}
      <TextField label={props.label} hideLabel className="min-w-0 flex-1" value={value} placeholder={props.placeholder} onChange={(e) => setValue(e.target.value)} />
      <Button size="sm" type="submit">{props.button}</Button>
    </form>
  );
}

export function LinksTab() {
  const handle = useDeepLinkHandler();
  const navigate = useNavigate();
  const openLink = (path: string) => {
    const link = `zarn://${path.trim()}`;
    try {
      if (!handle(link)) throw new Error("the link leads nowhere");
      toasts.success(`Opened ${link}`);
    } catch (e) {
      logger.error("admin", "Failed to open deep link:", e);
      toasts.error(`Failed to open ${link}`);
    }
  };
  const testToken = (token: string) => {
    const trimmed = token.trim();
    if (!trimmed) return void toasts.error("Please enter a join token");
    navigate(`/join?token=${encodeURIComponent(trimmed)}`);
  };
  return (
    <>
      <Section title="Deep link tester" description="Test any deep link by entering a path.">
        <h4 className="text-small font-medium text-fg">Test Deep Link</h4>
        <Field label="Deep link path" prefix="zarn://" placeholder="login?next=/workspace/home" button="Go" onSubmit={openLink} />
      </Section>
      <Section title="Join link tester" description="Test workspace invite links in development.">
        <h4 className="text-small font-medium text-fg">Test Join Token</h4>
        <p className="text-small text-fg-muted">Enter a join token to test the join flow</p>
        <Field label="Join token" placeholder="jl_xxxxxxxxxxxxxxxx" button="Test" onSubmit={testToken} />
      </Section>
    </>
  );
}
