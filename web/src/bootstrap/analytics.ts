// The product-analytics facade. In production the service's browser library (loaded on first
// use, never in other builds) sends; elsewhere each call is logged as "[Analytics] ".

import { buildConfig } from "./config";

export const kAppVersion = __ZARN_VERSION__;
export const kBaseSuperProperties = { app: "zarn", surface: "desktop", version: kAppVersion } as const;

export type Properties = Record<string, unknown>;

/** What the library gets: the few calls the facade makes. */
export interface AnalyticsSink {
  identify(id: string, properties?: Properties): void;
  reset(): void;
  register(properties: Properties): void;
  capture(event: string, properties?: Properties): void;
}

const kPersonKeys = ["app_version", "created_at"];

function cutPerson(value: unknown): unknown {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
  return Object.fromEntries(Object.entries(value as Properties).filter(([k]) => kPersonKeys.includes(k)));
}

/** An outgoing event with its person properties ("$set", "$set_once") cut to the allowed ones. */
export function cutPersonProperties<E extends { properties?: Properties } & Properties>(event: E): E {
  const out: Properties = { ...event };
  for (const key of ["$set", "$set_once"]) if (key in out) out[key] = cutPerson(out[key]);
  if (event.properties) {
    const props: Properties = { ...event.properties };
    for (const key of ["$set", "$set_once"]) if (key in props) props[key] = cutPerson(props[key]);
    out.properties = props;
  }
  return out as E;
}

const kContractProperties = {
  onboarding_started: ["entry"],
  onboarding_intent_selected: ["intent", "team_mode"],
  onboarding_step_completed: ["seconds_elapsed", "step"],
  permission_result: ["permission", "status"],
  first_value_completed: ["seconds_from_first_launch", "seconds_from_signup", "value_type"],
  production_activated: ["activation_type", "days_from_first_launch", "days_from_signup"],
  setup_item_completed: ["item"],
} as const;

export type ContractEvent = keyof typeof kContractProperties;

/** Only the contract event's listed properties (absent ones stay absent). */
export function contractProperties(event: ContractEvent, properties: Properties): Properties {
  const allowed: readonly string[] = kContractProperties[event];
  return Object.fromEntries(Object.entries(properties).filter(([k, v]) => allowed.includes(k) && v !== undefined));
}

class LogSink implements AnalyticsSink {
  private line(op: string, data?: unknown) {
    console.log(`[Analytics] ${op}`, data ?? "");
  }
  identify(id: string, properties?: Properties) {
    this.line("identify", { id, properties });
  }
  reset() {
    this.line("reset");
  }
  register(properties: Properties) {
    this.line("register", properties);
  }
  capture(event: string, properties?: Properties) {
    this.line("capture", { event, properties });
  }
}

// Production calls made before the library starts wait here, so nothing leaves the machine before
// a person has signed in; the library replays them when it starts.
const kQueueLimit = 200;
class QueueSink implements AnalyticsSink {
  readonly calls: Array<(s: AnalyticsSink) => void> = [];
  private push(call: (s: AnalyticsSink) => void) {
    if (this.calls.length < kQueueLimit) this.calls.push(call);
  }
  identify(id: string, properties?: Properties) {
    this.push((s) => s.identify(id, properties));
  }
  reset() {
    this.push((s) => s.reset());
  }
  register(properties: Properties) {
    this.push((s) => s.register(properties));
  }
  capture(event: string, properties?: Properties) {
    this.push((s) => s.capture(event, properties));
  }
}

const sendsToService = () => buildConfig.isProduction() && import.meta.env.MODE !== "test";
let sink: AnalyticsSink = sendsToService() ? new QueueSink() : new LogSink();
let started = false;

/** Starts the service's library in production builds (the page-test build reaches no outside service). */
export async function startAnalytics(): Promise<void> {
  if (!sendsToService() || started) return;
  const key = buildConfig.posthogKey();
  const host = buildConfig.posthogHost();
  if (!key || !host) return;
  started = true;
  const { default: posthog } = await import("posthog-js");
  posthog.init(key, {
    api_host: host,
    autocapture: true,
    capture_pageview: true,
    session_recording: { maskAllInputs: true, blockSelector: "[data-ph-block]", maskTextSelector: "[data-ph-mask]" },
    before_send: (event) => (event ? (cutPersonProperties(event as unknown as Properties) as unknown as typeof event) : event),
  });
  const queued = sink instanceof QueueSink ? sink.calls : [];
  sink = posthog as unknown as AnalyticsSink;
  registerBaseSuperProperties();
  for (const call of queued) call(sink);
}

export function identify(id: string, properties?: Properties): void {
  sink.identify(id, properties);
}
export function reset(): void {
  sink.reset();
}
export function registerBaseSuperProperties(): void {
  sink.register({ ...kBaseSuperProperties });
}
export function registerSuperProperties(properties: { intent?: string | null; workspace_type?: "personal" | "team" }): void {
  sink.register(Object.fromEntries(Object.entries(properties).filter(([, v]) => v !== undefined && v !== null)));
}
export function track({ event, properties }: { event: string; properties?: Properties }): void {
  sink.capture(event, properties);
}
export function trackContract(event: ContractEvent, properties: Properties): void {
  sink.capture(event, contractProperties(event, properties));
}
