// A loopback HTTP server for a built page folder (dist/), as the window shell serves it.
import { createReadStream, existsSync, mkdirSync } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { DIST_DIR, OUTPUT_DIR } from "./paths";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export interface StaticServer {
  /** For example http://127.0.0.1:40123 */
  origin: string;
  close(): Promise<void>;
}

/** Serves the files under root on 127.0.0.1 with a free port; "/" answers index.html. */
export async function serveDirectory(root: string): Promise<StaticServer> {
  const base = normalize(root + sep);
  const server = createServer(async (request, response) => {
    try {
      const pathname = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      const file = normalize(join(base, pathname === "/" ? "index.html" : pathname));
      if (!file.startsWith(base) || !(await stat(file)).isFile()) throw new Error("not found");
      response.writeHead(200, {
        "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
      });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404, { "content-type": "text/plain" }).end("not found");
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** Serves the built page (dist/) and makes the folder for test output; fails clearly when the
 *  page has not been built. */
export function serveBuiltPage(): Promise<StaticServer> {
  if (!existsSync(join(DIST_DIR, "index.html"))) {
    throw new Error(`${DIST_DIR} has no built page; run "npm run build" in page/ first`);
  }
  mkdirSync(OUTPUT_DIR, { recursive: true });
  return serveDirectory(DIST_DIR);
}
