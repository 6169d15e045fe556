// A loopback proxy that leads the deployment's host names to the fake hosted backend: a CONNECT
// to one of them on port 443 is tunnelled to the fake's port, where the TLS session the client
// opened ends at the fake itself. Every other host and every plain request are refused, so a
// client pointed here reaches nothing outside the machine.

import { createServer, type Server } from "node:http";
import { connect } from "node:net";
import type { AddressInfo } from "node:net";

export class DeploymentProxy {
  private server?: Server;
  /** The CONNECT targets refused, as "host:port". */
  readonly refused: string[] = [];

  constructor(
    private readonly hosts: readonly string[],
    private readonly targetPort: () => number,
  ) {}

  get port(): number {
    return (this.server?.address() as AddressInfo | null)?.port ?? 0;
  }

  async start(): Promise<void> {
    const server = createServer((req, res) => {
      this.refused.push(req.url ?? "");
      res.writeHead(403).end();
    });
    server.on("connect", (req, client, head) => {
      const target = req.url ?? "";
      const colon = target.lastIndexOf(":");
      const host = target.slice(0, colon).toLowerCase();
      if (target.slice(colon + 1) !== "443" || !this.hosts.includes(host)) {
        this.refused.push(target);
        return void client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      }
      const upstream = connect(this.targetPort(), "127.0.0.1", () => {
        client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
        if (head.length) upstream.write(head);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      const end = () => {
        upstream.destroy();
        client.destroy();
      };
      upstream.on("error", end);
      client.on("error", end);
      upstream.on("close", end);
      client.on("close", end);
    });
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => resolve());
    });
    this.server = server;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = undefined;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((r) => server.close(() => r()));
  }
}
