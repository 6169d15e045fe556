// Every primitive of the shelf in every state, in the application window's styles: "?view=states"
// (the default) lays them out side by side, hover and press forced; "?view=page" is a settings-like
// page built from them, for the window sizes.

import { Bell, FileText, Mic, MoreHorizontal, Pencil, Plus, Search, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { toast, Toaster } from "sonner";
import "sonner/dist/styles.css";
import "../../src/app/main-window.css";
import { Badge } from "../../src/ui/badge";
import { Button, IconButton, type ButtonVariant } from "../../src/ui/button";
import { Card } from "../../src/ui/card";
import { Checkbox } from "../../src/ui/checkbox";
import { Dialog } from "../../src/ui/dialog";
import { DisclosureCard } from "../../src/ui/disclosure-card";
import { Dropdown, DropdownItem, DropdownLabel, DropdownSeparator } from "../../src/ui/dropdown";
import { EmptyState } from "../../src/ui/empty-state";
import { TextArea, TextField } from "../../src/ui/field";
import { KeyCaps } from "../../src/ui/key-caps";
import { ListRow } from "../../src/ui/list-row";
import { PageColumn, PageHeader } from "../../src/ui/page";
import { Select } from "../../src/ui/select";
import { SettingsRow } from "../../src/ui/settings-row";
import { Skeleton, SkeletonLines } from "../../src/ui/skeleton";
import { Spinner } from "../../src/ui/spinner";
import { Switch } from "../../src/ui/switch";
import { TabList, TabPanel, Tabs } from "../../src/ui/tabs";
import { kToasterProps } from "../../src/ui/toaster";
import { TooltipProvider } from "../../src/ui/tooltip";

const kLanguages = [
  { value: "en", label: "English" },
  { value: "de", label: "German" },
  { value: "fr", label: "French" },
  { value: "ja", label: "Japanese", disabled: true },
  { value: "es", label: "Spanish" },
];

const kVariants: ButtonVariant[] = ["primary", "secondary", "ghost", "danger"];

function Section({ name, title, children }: { name: string; title: string; children: ReactNode }) {
  return (
    <section data-shelf={name} aria-labelledby={`shelf-${name}`} className="flex flex-col gap-3">
      <h2 id={`shelf-${name}`} className="text-caption font-semibold tracking-wide text-fg-faint uppercase">
        {title}
      </h2>
      {children}
    </section>
  );
}

function State({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col items-start gap-1.5">
      <span className="text-caption text-fg-faint">{label}</span>
      {children}
    </div>
  );
}

function States() {
  const [on, setOn] = useState(false);
  const [language, setLanguage] = useState("en");
  const [tab, setTab] = useState("all");
  const [checked, setChecked] = useState(true);
  const [dialog, setDialog] = useState(false);
  const [busyDialog, setBusyDialog] = useState(false);
  const [picked, setPicked] = useState("");

  return (
    <main className="mx-auto flex max-w-wide flex-col gap-10 px-gutter py-8">
      <h1 className="text-heading font-semibold">Shelf</h1>

      <Section name="buttons" title="Buttons">
        {kVariants.map((v) => (
          <div key={v} data-variant={v} className="flex flex-wrap items-end gap-4">
            <State label="default">
              <Button variant={v}>Save changes</Button>
            </State>
            <State label="hover">
              <Button variant={v} data-force="hover">
                Save changes
              </Button>
            </State>
            <State label="active">
              <Button variant={v} data-force="active">
                Save changes
              </Button>
            </State>
            <State label="disabled">
              <Button variant={v} disabled>
                Save changes
              </Button>
            </State>
            <State label="busy">
              <Button variant={v} busy>
                Saving…
              </Button>
            </State>
            <State label="icon">
              <Button variant={v}>
                <Plus aria-hidden size={16} />
                New note
              </Button>
            </State>
          </div>
        ))}
        <div className="flex flex-wrap items-end gap-4">
          <State label="small">
            <Button size="sm">Small</Button>
          </State>
          <State label="large">
            <Button size="lg" variant="primary">
              Large
            </Button>
          </State>
          <State label="icon buttons">
            <div className="flex gap-1">
              <IconButton label="Search notes" icon={<Search aria-hidden size={16} />} />
              <IconButton label="Edit" icon={<Pencil aria-hidden size={16} />} data-force="hover" />
              <IconButton label="More actions" variant="secondary" icon={<MoreHorizontal aria-hidden size={16} />} />
              <IconButton label="Delete" variant="danger" icon={<Trash2 aria-hidden size={16} />} />
              <IconButton label="Notifications" icon={<Bell aria-hidden size={16} />} disabled />
            </div>
          </State>
        </div>
      </Section>

      <Section name="fields" title="Text fields">
        <div className="grid grid-cols-2 gap-6">
          <TextField label="Workspace name" placeholder="Acme Inc." hint="Shown to everyone you invite." />
          <TextField label="Email" defaultValue="ada@" error="Enter a whole email address." />
          <TextField label="Hovered" defaultValue="Ada Lovelace" data-force="hover" />
          <TextField label="Disabled" defaultValue="ada@example.com" disabled />
          <TextArea label="Your feedback" placeholder="What happened, and what would you like to see instead?" />
          <TextArea label="Summary prompt" defaultValue="Too short" error="Write at least ten words." />
        </div>
      </Section>

      <Section name="toggles" title="Switches and checkboxes">
        <div className="flex flex-wrap items-center gap-8">
          <State label="switch">
            <Switch aria-label="Play sounds" checked={on} onCheckedChange={setOn} data-testid="shelf-switch" />
          </State>
          <State label="on">
            <Switch aria-label="Always on" defaultChecked />
          </State>
          <State label="hover">
            <Switch aria-label="Hovered switch" data-force="hover" />
          </State>
          <State label="disabled">
            <Switch aria-label="Disabled switch" disabled />
          </State>
          <State label="disabled on">
            <Switch aria-label="Disabled switch on" disabled defaultChecked />
          </State>
        </div>
        <div className="flex flex-wrap items-start gap-8">
          <Checkbox label="Select all notes" checked={checked} onChange={(e) => setChecked(e.target.checked)} data-testid="shelf-checkbox" />
          <Checkbox label="Unchecked" hint="With a line of hint." />
          <Checkbox label="Some selected" indeterminate />
          <Checkbox label="Disabled" disabled />
          <Checkbox label="Hovered" data-force="hover" />
        </div>
      </Section>

      <Section name="select" title="Select">
        <div className="flex flex-wrap items-end gap-6">
          <State label="select">
            <Select aria-label="Language" options={kLanguages} value={language} onValueChange={setLanguage} />
          </State>
          <State label="placeholder">
            <Select aria-label="Microphone" options={kLanguages} placeholder="Choose a microphone" />
          </State>
          <State label="invalid">
            <Select aria-label="Invalid choice" options={kLanguages} placeholder="Pick one" invalid />
          </State>
          <State label="disabled">
            <Select aria-label="Disabled language" options={kLanguages} value="de" disabled />
          </State>
          <output data-testid="shelf-language" className="text-small text-fg-muted">
            {language}
          </output>
        </div>
      </Section>

      <Section name="tabs" title="Tabs">
        <Tabs value={tab} onValueChange={setTab}>
          <TabList
            aria-label="Notes"
            items={[
              { value: "all", label: "All notes" },
              { value: "mine", label: "Mine" },
              { value: "archived", label: "Archived", disabled: true },
              { value: "shared", label: "Shared with me" },
            ]}
          />
          <TabPanel value="all" className="mt-3 text-body text-fg-muted">
            Every note in the workspace.
          </TabPanel>
          <TabPanel value="mine" className="mt-3 text-body text-fg-muted">
            Notes you wrote.
          </TabPanel>
          <TabPanel value="shared" className="mt-3 text-body text-fg-muted">
            Notes others shared with you.
          </TabPanel>
        </Tabs>
      </Section>

      <Section name="cards" title="Cards, settings rows and list rows">
        <div className="grid grid-cols-2 gap-6">
          <Card title="Dictation" description="Microphone, shortcut and how text is inserted." flush>
            <SettingsRow
              title="Play sounds"
              description="A short chime when dictation starts and stops."
              control={(ids) => <Switch aria-labelledby={ids.labelId} aria-describedby={ids.descriptionId} defaultChecked />}
            />
            <SettingsRow
              title="Dictation language"
              description="The language you speak most. Zarn detects others as you go."
              control={(ids) => <Select aria-labelledby={ids.labelId} options={kLanguages} defaultValue="en" className="min-w-32" />}
            />
            <SettingsRow title="Shortcut" description="Hold to talk, release to insert." control={<KeyCaps keys={["Ctrl", "Space"]} />} />
          </Card>
          <Card title="Recent notes" actions={<Button size="sm">View all</Button>} flush>
            <div className="p-1">
              <ListRow leading={<FileText aria-hidden size={18} />} title="Weekly planning" description="Roadmap, hiring, the offsite" meta="2h ago" onOpen={() => {}} />
              <ListRow
                leading={<FileText aria-hidden size={18} />}
                title="Interview with a very long title that has to be cut short before it reaches the menu"
                description="Selected"
                meta="Yesterday"
                onOpen={() => {}}
                selected
                trailing={<IconButton label="Note actions" size="sm" icon={<MoreHorizontal aria-hidden size={16} />} />}
              />
              <ListRow leading={<Mic aria-hidden size={18} />} title="A row that only shows" description="No action" meta="Mon" />
              <ListRow leading={<FileText aria-hidden size={18} />} title="Disabled row" meta="Sun" onOpen={() => {}} disabled />
            </div>
          </Card>
        </div>
        <SampleDisclosure />
      </Section>

      <Section name="badges" title="Badges and key caps">
        <div className="flex flex-wrap items-center gap-3">
          <Badge>Draft</Badge>
          <Badge tone="accent">New</Badge>
          <Badge tone="info">Syncing</Badge>
          <Badge tone="success">Saved</Badge>
          <Badge tone="warning">Offline</Badge>
          <Badge tone="danger">Failed</Badge>
          <Badge tone="recording" icon={<Mic aria-hidden />}>
            Recording
          </Badge>
          <KeyCaps keys={["Ctrl", "Shift", "K"]} />
          <KeyCaps keys={["F"]} />
        </div>
      </Section>

      <Section name="feedback" title="Empty state, skeleton, spinner">
        <div className="grid grid-cols-3 gap-6">
          <Card>
            <EmptyState
              icon={<FileText aria-hidden />}
              title="No notes yet"
              description="Notes you write or record in a meeting show here."
              action={<Button variant="primary">New note</Button>}
            />
          </Card>
          <Card title="Loading">
            <div className="flex flex-col gap-4" aria-busy="true">
              <Skeleton className="h-6 w-2/5" />
              <SkeletonLines lines={3} />
            </div>
          </Card>
          <Card title="Spinners">
            <div className="flex flex-col gap-3">
              <Spinner size="sm" />
              <Spinner label="Opening your workspace…" showLabel />
              <Spinner size="lg" label="Loading" />
            </div>
          </Card>
        </div>
      </Section>

      <Section name="overlays" title="Tooltip, dropdown, dialog, toasts">
        <div className="flex flex-wrap items-center gap-3">
          <IconButton label="Add a block" variant="secondary" icon={<Plus aria-hidden size={16} />} />
          <Dropdown trigger={<Button>Row actions</Button>} align="start">
            <DropdownLabel>Note</DropdownLabel>
            <DropdownItem icon={<Pencil />} shortcut={["Ctrl", "R"]} onSelect={() => setPicked("rename")}>
              Rename
            </DropdownItem>
            <DropdownItem icon={<FileText />} onSelect={() => setPicked("export")}>
              Export as Markdown
            </DropdownItem>
            <DropdownItem disabled>Publish</DropdownItem>
            <DropdownSeparator />
            <DropdownItem icon={<Trash2 />} tone="danger" onSelect={() => setPicked("delete")}>
              Delete note
            </DropdownItem>
          </Dropdown>
          <Button onClick={() => setDialog(true)}>Open dialog</Button>
          <Button onClick={() => setBusyDialog(true)}>Open busy dialog</Button>
          <Button onClick={() => toast.success("Note saved", { description: "Everyone in the workspace can see it." })}>Success toast</Button>
          <Button onClick={() => toast.error("Couldn't save the note", { description: "Check your connection and try again." })}>Error toast</Button>
          <Button onClick={() => toast.info("Still loading, try again in a moment")}>Info toast</Button>
          <output data-testid="shelf-picked" className="text-small text-fg-muted">
            {picked}
          </output>
        </div>
        <Dialog
          open={dialog}
          onOpenChange={setDialog}
          title="Create a workspace"
          description="A workspace holds your team's notes, vocabulary and snippets."
          footer={
            <>
              <Button onClick={() => setDialog(false)}>Cancel</Button>
              <Button variant="primary" onClick={() => setDialog(false)}>
                Create
              </Button>
            </>
          }
        >
          <TextField label="Workspace name" placeholder="Acme Inc." />
        </Dialog>
        <Dialog
          open={busyDialog}
          onOpenChange={setBusyDialog}
          title="Sending feedback"
          dismissible={false}
          footer={
            <Button variant="primary" onClick={() => setBusyDialog(false)}>
              Done
            </Button>
          }
        >
          <Spinner label="Sending…" showLabel />
        </Dialog>
      </Section>
    </main>
  );
}

/** A page as the application window lays one out: the column under the title bar, clear of the dock. */
function SamplePage() {
  return (
    <div className="fixed inset-0 flex flex-col pt-titlebar">
      <PageColumn>
        <PageHeader
          title="Settings"
          description="Dictation, meetings, your account and this device."
          actions={<Button variant="secondary">Send feedback</Button>}
        />
        <div className="flex flex-col gap-6">
          <Card title="Dictation" description="Microphone, shortcut and how text is inserted." flush>
            <SettingsRow
              title="Microphone"
              description="The input Zarn listens to. The system default follows your sound settings."
              control={(ids) => <Select aria-labelledby={ids.labelId} options={kLanguages} defaultValue="en" />}
            />
            <SettingsRow title="Push to talk" description="Hold the shortcut to dictate, release to insert the text." control={<KeyCaps keys={["Ctrl", "Space"]} />} />
            <SettingsRow
              title="Remove filler words"
              description="Drops um, uh and repeated words from what you dictate, and keeps everything else as you said it."
              control={(ids) => <Switch aria-labelledby={ids.labelId} aria-describedby={ids.descriptionId} defaultChecked />}
            />
          </Card>
          <Card title="Account" flush>
            <SettingsRow title="Signed in as" description="ada@example.com" control={<Button>Sign out</Button>} />
            <SettingsRow title="Delete account" description="Removes your notes and clips from every device. This cannot be undone." control={<Button variant="danger">Delete…</Button>} />
          </Card>
        </div>
      </PageColumn>
    </div>
  );
}

function SampleDisclosure() {
  const [open, setOpen] = useState(false);
  return (
    <DisclosureCard title="Output" description="Style and formatting of your transcribed text" open={open} onOpenChange={setOpen} bodyId="shelf-disclosure-body" className="mt-6">
      <SettingsRow title="Readability" description="Paragraphs and punctuation." control={(ids) => <Switch aria-labelledby={ids.labelId} aria-describedby={ids.descriptionId} />} />
    </DisclosureCard>
  );
}

const view = new URLSearchParams(location.search).get("view") ?? "states";
createRoot(document.getElementById("root") as HTMLElement).render(
  <TooltipProvider>
    {view === "page" ? <SamplePage /> : <States />}
    <Toaster {...kToasterProps} />
  </TooltipProvider>,
);
