// The front-end logger: one per page. Every line goes to the console, the history, the back end's
// log and, in production, the error reporter.

import { buildConfig } from "./config";
import { nativeLog } from "./native-log";
import { errorReporter } from "./reporter";
import { formatMessage } from "./text";

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  level: LogLevel;
  message: string;
  module: string;
  timestamp: Date;
}

export const maxHistorySize = 1000;

export interface LoggerOptions {
  debugEnabled: boolean;
  isProduction: boolean;
  console?: Pick<Console, "log" | "info" | "warn" | "error" | "debug" | "group" | "groupEnd" | "time" | "timeEnd">;
  now?: () => Date;
}

export class Logger {
  private debugEnabled: boolean;
  private readonly isProduction: boolean;
  private readonly out: NonNullable<LoggerOptions["console"]>;
  private readonly now: () => Date;
  private history: LogEntry[] = [];

  constructor(options: LoggerOptions) {
    this.debugEnabled = options.debugEnabled;
    this.isProduction = options.isProduction;
    this.out = options.console ?? console;
    this.now = options.now ?? (() => new Date());
  }

  debug(module: string, ...values: unknown[]): void {
    if (this.debugEnabled) this.write("debug", module, values);
  }
  info(module: string, ...values: unknown[]): void {
    this.write("info", module, values);
  }
  warn(module: string, ...values: unknown[]): void {
    this.write("warn", module, values);
  }
  error(module: string, ...values: unknown[]): void {
    this.write("error", module, values);
    if (!this.isProduction) return;
    const error = values.find((v) => v instanceof Error);
    const message = formatMessage(values);
    if (error) errorReporter().captureException(error, { module }, { message });
    else errorReporter().captureMessage(message, { module });
  }

  group(label: string): void {
    if (this.debugEnabled) this.out.group(label);
  }
  groupEnd(): void {
    if (this.debugEnabled) this.out.groupEnd();
  }
  time(label: string): void {
    if (this.debugEnabled) this.out.time(label);
  }
  timeEnd(label: string): void {
    if (this.debugEnabled) this.out.timeEnd(label);
  }

  setDebugEnabled(enabled: boolean): void {
    this.debugEnabled = enabled;
    if (enabled) {
      this.out.log("[logger] Debug logging enabled");
      this.logSystemInfo();
    } else {
      this.out.log("[logger] Debug logging disabled");
    }
  }
  isDebugEnabled(): boolean {
    return this.debugEnabled;
  }

  logSystemInfo(): void {
    this.group("System Info");
    this.debug("system", {
      language: navigator.language,
      onLine: navigator.onLine,
      pixelRatio: window.devicePixelRatio,
      platform: navigator.platform,
      screenResolution: `${window.screen.width}x${window.screen.height}`,
      userAgent: navigator.userAgent,
      windowSize: `${window.innerWidth}x${window.innerHeight}`,
    });
    this.groupEnd();
  }

  getHistory(): LogEntry[] {
    return this.history.map((e) => ({ ...e }));
  }
  clearHistory(): void {
    this.history = [];
  }

  /** The history as text, oldest first: "ISO [LEVEL] [module] message" per line. */
  historyText(): string {
    return this.history
      .map((e) => `${e.timestamp.toISOString()} [${e.level.toUpperCase()}] [${e.module}] ${e.message}`)
      .join("\n");
  }

  downloadHistory(): void {
    const blob = new Blob([this.historyText()], { type: "text/plain" });
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = `zarn-log-${this.now().toISOString()}.txt`;
    link.click();
    URL.revokeObjectURL(url);
  }

  private write(level: LogLevel, module: string, values: unknown[]): void {
    const method = level === "debug" ? "debug" : level;
    this.out[method](`[${module}]`, ...values);
    const message = formatMessage(values);
    this.history.push({ level, message, module, timestamp: this.now() });
    if (this.history.length > maxHistorySize) this.history.shift();
    nativeLog(level, module, message, "ignore");
    if (this.isProduction) errorReporter().log(level, message, { module });
  }
}

/** Debug logging at start: the build's flag, or in development the page address's debug=true. */
export function initialDebug(
  config: { isDevelopment: boolean; enableDebugLogging: boolean },
  search: string,
  print: (line: string) => void = console.log,
): boolean {
  if (config.isDevelopment && new URLSearchParams(search).get("debug") === "true") {
    print("[logger] Debug mode enabled via URL parameter");
    return true;
  }
  return config.enableDebugLogging;
}

export const logger = new Logger({
  debugEnabled: initialDebug(buildConfig.get(), typeof location === "undefined" ? "" : location.search),
  isProduction: buildConfig.isProduction(),
});
