// Another page on the hosted backend: the window's real client and query cache, driven by a test.
import { hostedClient } from "../../src/hosted/client";
import { failureMessage } from "../../src/hosted/failures";
import { hostedFunction } from "../../src/hosted/hooks";
import { createQueryClient } from "../../src/hosted/query-cache";
import { siteUrl } from "../../src/hosted/site-url";
import { tokenStorage, kSessionTokenKey } from "../../src/hosted/token-storage";

async function mutate(name: string, args: Record<string, unknown>): Promise<unknown> {
  const client = hostedClient();
  const token = await tokenStorage.getItem(kSessionTokenKey);
  client.setAuth(async () => token);
  return client.mutation(hostedFunction<"mutation">(name), args);
}

// A query through the query cache's rules; answers the status it ended with.
async function cachedFetch(path: string): Promise<string> {
  const queries = createQueryClient();
  try {
    await queries.fetchQuery({
      queryKey: [path],
      queryFn: async () => {
        const response = await fetch(`${siteUrl()}${path}`);
        if (!response.ok) throw Object.assign(new Error(`status ${response.status}`), { status: response.status });
        return response.json();
      },
      retryDelay: 10,
    });
    return "ok";
  } catch (e) {
    return (e as Error).message;
  }
}

// What a caller shows for a failed mutation.
async function mutationFailure(name: string, args: Record<string, unknown>): Promise<string> {
  try {
    await mutate(name, args);
    return "resolved";
  } catch (e) {
    return failureMessage(e);
  }
}

Object.assign(window, { __harness: { mutate, cachedFetch, mutationFailure } });
document.getElementById("harness")!.dataset.ready = "1";
