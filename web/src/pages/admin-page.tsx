// The Admin console (`AdminConsolePage`): tools for inspecting the device and exercising the
// front end's flows by hand, one tab at a time.

import { useState, type ComponentType } from "react";
import { PageContainer } from "../ui/page-container";
import { ColorsTab } from "../admin/colors-tab";
import { ContextTab } from "../admin/context-tab";
import { DebugTab } from "../admin/debug-tab";
import { LinksTab } from "../admin/links-tab";
import { MeetingTab } from "../admin/meeting-tab";
import { SystemTab } from "../admin/system-tab";
import { ToastsTab } from "../admin/toasts-tab";
import { TabList, TabPanel, Tabs } from "../ui/tabs";
import "../admin/admin.css";

const kTabs: Array<{ name: string; Tab: ComponentType }> = [
  { name: "System", Tab: SystemTab },
  { name: "Toasts", Tab: ToastsTab },
  { name: "Links", Tab: LinksTab },
  { name: "Colors", Tab: ColorsTab },
  { name: "Debug", Tab: DebugTab },
  { name: "Context", Tab: ContextTab },
  { name: "Meeting", Tab: MeetingTab },
];

function AdminConsolePage() {
  const [chosen, setChosen] = useState(kTabs[0].name);
  const { Tab } = kTabs.find((t) => t.name === chosen) ?? kTabs[0];
  return (
    <PageContainer title="Admin console" description="Inspect device state, exercise internal workflows, and troubleshoot Zarn." showBack>
      <Tabs value={chosen} onValueChange={setChosen} className="admin-console flex flex-col gap-6">
        <TabList aria-label="Admin tools" items={kTabs.map(({ name }) => ({ value: name, label: name }))} className="flex-wrap self-start" />
        <TabPanel value={chosen} className="flex flex-col gap-6">
          <Tab />
        </TabPanel>
      </Tabs>
    </PageContainer>
  );
}

export const Component = AdminConsolePage;
