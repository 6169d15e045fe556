// The rejections no report is made of, shared by the reporter and the error-reporting client it
// loads on demand.

import { kConvexCloudDomain } from "./config";
import { kReportNames } from "./report-names";

/**
 * A rejection the floating bar sees when the system drops its hosted-backend requests: a
 * TypeError "Load failed (<host>)" for the deployment's own host.
 */
export function isDroppedBackendRequest(
  reportName: string,
  type: string | undefined,
  message: string | undefined,
  convexUrl: string,
): boolean {
  if (reportName !== kReportNames.main) return false;
  if (type !== undefined && type !== "" && type !== "TypeError") return false;
  const m = /^Load failed \((.+)\)$/.exec((message ?? "").trim());
  if (!m) return false;
  const host = m[1].toLowerCase();
  try {
    return host === new URL(convexUrl).host.toLowerCase();
  } catch {
    return host.endsWith(kConvexCloudDomain);
  }
}
