// The admin console's toast tests: island notifications above the floating bar, in-window toasts,
// the update notification and the update dialog.

import { toasts } from "../ui/toasts";
import { island } from "../recording/island";
import { Button } from "../ui/button";
import { Section } from "./section";

const kTones = ["info", "warning", "error", "success"] as const;
const kSampleVersion = "0.0.99";
const kSampleNotes = "A sample release for trying the update flow.\n\n- Faster start-up\n- Clearer meeting notes\n- Fewer dropped words";

export function ToastsTab() {
  const showUpdateToast = () =>
    island.info(`Update to v${kSampleVersion}`, {
      description: "A new version of Zarn is ready.\nInstall it now or keep working and install later.",
      duration: 6000,
      action: { label: "Install", type: "open-update-modal", payload: { body: kSampleNotes, required: false, version: kSampleVersion } },
    });
  const showUpdateModal = () => window.dispatchEvent(new CustomEvent("open-update-modal", { detail: { body: kSampleNotes, required: false, version: kSampleVersion } }));
  return (
    <>
      <Section title="Toast testing" description="Trigger overlay toasts and in-app toasts." />
      <Section title="Test global toasts" description="Show info, warning, error, or success above the floating bar.">
        <div className="button-row" role="group" aria-label="Test global toasts">
          {kTones.map((tone) => (
            <Button key={tone} size="sm" onClick={() => island[tone](`This is a global ${tone}`, { description: "Rendered in the floating window" })}>
              {tone.charAt(0).toUpperCase() + tone.slice(1)}
            </Button>
          ))}
        </div>
      </Section>
      <Section title="Test app toasts" description="Show info, warning, error, or success inside the app window.">
        <div className="button-row" role="group" aria-label="Test app toasts">
          {kTones.map((tone) => (
            <Button key={tone} size="sm" onClick={() => toasts[tone](`This is an app ${tone}`, { description: "Rendered in the app window" })}>
              {tone.charAt(0).toUpperCase() + tone.slice(1)}
            </Button>
          ))}
        </div>
      </Section>
      <Section title="Test update toast" description="Show the global install toast and open the update modal from its action.">
        <Button size="sm" onClick={showUpdateToast}>
          Show Toast
        </Button>
      </Section>
      <Section title="Test update modal" description="Show the update available modal with fake data.">
        <Button size="sm" onClick={showUpdateModal}>
          Show Modal
        </Button>
      </Section>
    </>
  );
}
