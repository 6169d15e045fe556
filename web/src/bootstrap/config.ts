// The build configuration: one record per page, fixed when the shared chunk loads.

export interface BuildConfiguration {
  webappUrl: string;
  convexUrl: string;
  convexSiteUrl?: string;
  isDevelopment: boolean;
  isProduction: boolean;
  enableDebugLogging: boolean;
  desktopDeepLinkScheme: "zarn" | "zarn-dev";
  sentryDsn?: string;
  posthogHost?: string;
  posthogKey?: string;
}

/** The build-time variables the record reads; every value may be missing. */
export interface BuildVariables {
  VITE_WEBAPP_URL?: string;
  VITE_CONVEX_URL?: string;
  VITE_CONVEX_SITE_URL?: string;
  PUBLIC_CONVEX_DEPLOYMENT?: string;
  VITE_DESKTOP_DEEP_LINK_SCHEME?: string;
  VITE_SENTRY_DSN?: string;
  VITE_PUBLIC_POSTHOG_HOST?: string;
  VITE_PUBLIC_POSTHOG_KEY?: string;
  DEV?: boolean | string;
  PROD?: boolean | string;
}

// Build settings: the product's own addresses and keys.
export interface BuildDefaults {
  webappUrl?: string;
  convexUrl?: string;
  convexSiteUrl?: string;
  sentryDsn?: string;
  posthogHost?: string;
  posthogKey?: string;
}

export const kDefaults: BuildDefaults = {
  webappUrl: "https://app.zarn.ai",
  convexUrl: "https://zarn.convex.cloud",
  convexSiteUrl: "https://api.zarn.ai",
  sentryDsn: "https://7d3f0c2a9b8e4f16a5c4d3e2b1a09f87@errors.zarn.ai/2",
  posthogHost: "https://us.i.posthog.com",
  posthogKey: "phc_zarn_desktop",
};

export const kConvexCloudDomain = ".convex.cloud";
export const kConvexSiteDomain = ".convex.site";

function text(value: string | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}

function flag(value: boolean | string | undefined): boolean {
  return value === true || value === "true";
}

// A deployment name counts only when it names a cloud deployment.
function deploymentAddress(name: string | undefined, domain: string): string | undefined {
  if (!name || name === "local" || name.includes(":") || name.includes("/")) return undefined;
  return `https://${name}${domain}`;
}

function required(value: string | undefined, variable: string): string {
  if (!value) throw new Error(`Missing required environment variable: ${variable}`);
  return value;
}

function parses(url: string): boolean {
  try {
    new URL(url);
    return true;
  } catch {
    return false;
  }
}

export function buildConfiguration(vars: BuildVariables, defaults: BuildDefaults = kDefaults): BuildConfiguration {
  const isDevelopment = flag(vars.DEV);
  const isProduction = flag(vars.PROD);
  const deployment = text(vars.PUBLIC_CONVEX_DEPLOYMENT);
  const scheme = text(vars.VITE_DESKTOP_DEEP_LINK_SCHEME);
  if (scheme !== undefined && scheme !== "zarn" && scheme !== "zarn-dev") throw new Error("Invalid desktop deep link scheme");

  const inProduction = (value: string | undefined, variable: string) =>
    isProduction ? required(value, variable) : value;

  const config: BuildConfiguration = {
    webappUrl: required(text(vars.VITE_WEBAPP_URL) ?? text(defaults.webappUrl), "VITE_WEBAPP_URL"),
    convexUrl: required(
      text(vars.VITE_CONVEX_URL) ?? text(defaults.convexUrl) ?? deploymentAddress(deployment, kConvexCloudDomain),
      "VITE_CONVEX_URL or PUBLIC_CONVEX_DEPLOYMENT",
    ),
    convexSiteUrl:
      text(vars.VITE_CONVEX_SITE_URL) ?? text(defaults.convexSiteUrl) ?? deploymentAddress(deployment, kConvexSiteDomain),
    isDevelopment,
    isProduction,
    enableDebugLogging: false,
    desktopDeepLinkScheme: scheme ?? (isDevelopment ? "zarn-dev" : "zarn"),
    sentryDsn: inProduction(text(vars.VITE_SENTRY_DSN) ?? text(defaults.sentryDsn), "VITE_SENTRY_DSN"),
    posthogHost: inProduction(text(vars.VITE_PUBLIC_POSTHOG_HOST) ?? text(defaults.posthogHost), "VITE_PUBLIC_POSTHOG_HOST"),
    posthogKey: inProduction(text(vars.VITE_PUBLIC_POSTHOG_KEY) ?? text(defaults.posthogKey), "VITE_PUBLIC_POSTHOG_KEY"),
  };
  validate(config);
  return config;
}

function validate(config: BuildConfiguration): void {
  if (!config.convexUrl) throw new Error("Missing required configuration: convexUrl");
  if (!config.webappUrl) throw new Error("Missing required configuration: webappUrl");
  for (const url of [config.webappUrl, config.convexUrl, config.convexSiteUrl])
    if (url !== undefined && !parses(url)) throw new Error("Invalid URL in configuration");
}

/** The lines printed in development or with debug logging. */
export function configurationSummary(config: BuildConfiguration): string[] {
  const lines = [
    "=== Desktop App Configuration ===",
    `Environment: ${config.isDevelopment ? "development" : "production"}`,
    `Convex URL: ${config.convexUrl}`,
    `API URL: ${config.convexSiteUrl ?? config.webappUrl}`,
  ];
  if (config.convexSiteUrl) lines.push(`Convex site URL: ${config.convexSiteUrl}`);
  lines.push(
    `Webapp URL: ${config.webappUrl || "not set"}`,
    `Desktop deep link scheme: ${config.desktopDeepLinkScheme}`,
    `Debug Logging: ${config.enableDebugLogging ? "enabled" : "disabled"}`,
    "================================",
  );
  return lines;
}

const record: BuildConfiguration = buildConfiguration(import.meta.env as BuildVariables);
if (record.isDevelopment || record.enableDebugLogging) for (const line of configurationSummary(record)) console.log(line);

export const buildConfig = {
  get: (): BuildConfiguration => ({ ...record }),
  convexUrl: () => record.convexUrl,
  convexSiteUrl: () => record.convexSiteUrl,
  webappUrl: () => record.webappUrl,
  desktopDeepLinkScheme: () => record.desktopDeepLinkScheme,
  isDevelopment: () => record.isDevelopment,
  isProduction: () => record.isProduction,
  enableDebugLogging: () => record.enableDebugLogging,
  posthogKey: () => record.posthogKey,
  posthogHost: () => record.posthogHost,
  sentryDsn: () => record.sentryDsn,
};

/** "Zarn@1.1.195": the front end's release name, the application context's version. */
export const kReleaseName = `Zarn@${__ZARN_VERSION__}`;
