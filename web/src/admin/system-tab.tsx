// The admin console's device state: the system information and the microphone's capture state.

import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useState } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import type { MicStatus } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";
import { unwrap } from "../client/invoke";
import { Button } from "../ui/button";
import { AlertNote } from "../ui/alert-note";
import { SkeletonLines } from "../ui/skeleton";
import { Section } from "./section";

export const gigabytes = (bytes: number) => `${(bytes / 1073741824).toFixed(2)} GB`;

function Row({ label, detail, value }: { label: string; detail: string; value: string }) {
  return (
    <div className="system-row">
      <dt>{label}</dt>
      <dd>
        <span className="row-detail">{detail}</span> <span className="row-value">{value}</span>
      </dd>
    </div>
  );
}

function SystemInformation() {
  const info = useCachedQuery({
    queryKey: ["get_system_info"],
    queryFn: async () => unwrap(await nativeCommands.getSystemInfo()),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
  if (info.isError) return <AlertNote>Failed to load system information</AlertNote>;
  const s = info.data;
  if (!s) return <div aria-busy="true" className="w-full">
      <SkeletonLines lines={6} />
    </div>;
  return (
    <dl data-ph-mask>
      <Row label="Operating System" detail={`${s.os} ${s.arch}`} value={s.osVersion} />
      <Row label="CPU" detail={`${s.cpuCount} cores`} value={s.cpuBrand} />
      <Row label="System Memory" detail={`${s.memoryUsagePercent.toFixed(1)}% used (${gigabytes(s.usedMemory)})`} value={`${gigabytes(s.totalMemory)} total, ${gigabytes(s.availableMemory)} available`} />
      <Row label="Zarn Memory Usage" detail={`${s.processMemoryPercent.toFixed(2)}% of total`} value={gigabytes(s.processMemory)} />
      <Row label="App Version" detail={s.appName} value={s.appVersion} />
      <Row label="Hostname" detail="Device identifier" value={s.hostname} />
    </dl>
  );
}

function MicStatusView({ status }: { status: MicStatus }) {
  return (
    <dl className="mic-status">
      <dt>active_input_streams</dt>
      <dd>{status.activeInputStreams}</dd>
      <dt>level_monitor_refcount</dt>
      <dd>{status.levelMonitorRefcount}</dd>
      <dt>default_input_label</dt>
      <dd>{status.defaultInputLabel ?? "None"}</dd>
      <dt>default_input_running</dt>
      <dd>{status.defaultInputRunning === null || status.defaultInputRunning === undefined ? "Unknown" : String(status.defaultInputRunning)}</dd>
      <dt>input_devices</dt>
      <dd>
        <ul>
          {status.inputDevices.map((d, i) => (
            <li key={i}>
              {d.label} {d.running ? "running" : "idle"} somewhere: {String(d.runningSomewhere)} hog_pid: {d.hogPid ?? "None"}
            </li>
          ))}
        </ul>
      </dd>
    </dl>
  );
}

function MicCheck() {
  const [status, setStatus] = useState<MicStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [bounced, setBounced] = useState<string | null>(null);
  const fetchStatus = async () => {
    try {
      setStatus(unwrap(await nativeCommands.debugMicStatus()));
      setError(null);
    } catch (e) {
      logger.error("admin", "Failed to fetch mic status", e);
      setError("Failed to fetch mic status");
    }
  };
  const bounce = async () => {
    try {
      const target = unwrap(await nativeCommands.bounceDefaultInputDevice());
      setBounced(target ?? null);
      setError(null);
    } catch (e) {
      logger.error("admin", "Failed to bounce default input", e);
      return setError("Failed to bounce default input");
    }
    await fetchStatus();
  };
  return (
    <Section title="Check mic status" description="Reads the active capture streams and the sound server's device state.">
      <div className="button-row">
        <Button size="sm" onClick={() => void fetchStatus()}>
          Fetch mic status
        </Button>
        <Button size="sm" onClick={() => void bounce()}>
          Bounce default input
        </Button>
      </div>
      {bounced ? <p className="text-body text-fg">Last bounce target: {bounced}</p> : null}
      {error ? <AlertNote>{error}</AlertNote> : null}
      {status ? <MicStatusView status={status} /> : <p className="text-small text-fg-muted">Fetch status to see current counts and CoreAudio state.</p>}
    </Section>
  );
}

export function SystemTab() {
  return (
    <>
      <Section title="System information" description="Hardware and software details for this device.">
        <SystemInformation />
      </Section>
      <MicCheck />
    </>
  );
}
