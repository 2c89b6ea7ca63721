// A loopback HTTP proxy that answers the page's web requests itself, for
// engines whose automation cannot intercept requests (WebKitWebDriver). The
// browser sends every request through it; each CONNECT tunnel ends here in
// TLS with a certificate made for this run, which the browser accepts because
// the session asks for acceptInsecureCerts, and every request goes to
// `answer`. Nothing is forwarded: what `answer` does not answer is cut off.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import tls from "node:tls";

async function makeCertificate() {
  const dir = await mkdtemp(join(tmpdir(), "lateryn-proxy-"));
  try {
    const [key, cert] = [join(dir, "key.pem"), join(dir, "cert.pem")];
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=lateryn-test-proxy",
      "-keyout", key, "-out", cert,
    ], { stdio: "ignore" });
    return { key: await readFile(key), cert: await readFile(cert) };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const listen = (server) => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));

/**
 * Starts the proxy. `answer({ method, url, postData })` returns
 * { status, contentType, headers, body } or null to cut the request off.
 * Returns { url, close }.
 */
export async function startInterceptingProxy(answer) {
  const credentials = await makeCertificate();
  const sockets = new Set();
  const track = (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  };

  const serve = (origin) => (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const url = origin ? origin(req) + req.url : req.url;
      let reply = null;
      try {
        reply = await answer({ method: req.method, url, postData: Buffer.concat(chunks).toString("utf8") });
      } catch {
        reply = null;
      }
      if (!reply) return req.socket.destroy();
      const body = Buffer.from(reply.body ?? "");
      res.writeHead(reply.status ?? 200, {
        ...(reply.contentType ? { "Content-Type": reply.contentType } : {}),
        ...(reply.headers ?? {}),
        "Content-Length": body.length,
      });
      res.end(body);
    });
  };

  // Requests inside a CONNECT tunnel name only their path: the host comes from the Host header.
  const tunnelled = http.createServer(serve((req) => `https://${req.headers.host.replace(/:443$/, "")}`));
  const onConnect = (req, socket, head) => {
    track(socket);
    socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
    if (head?.length) socket.unshift(head);
    const inner = new tls.TLSSocket(socket, { isServer: true, ...credentials });
    track(inner);
    tunnelled.emit("connection", inner);
  };

  const plain = http.createServer(serve(null));
  plain.on("connect", onConnect);
  plain.on("connection", track);
  const port = await listen(plain);
  return {
    url: `http://127.0.0.1:${port}`,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => plain.close(r));
    },
  };
}
