// Loopback HTTP server that serves the pages the way the page scheme does: the emitted files as they
// ship, the page policy as a Content-Security-Policy header on HTML, and a fresh style nonce per
// response for every placeholder the generator left in the page.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

// Used only when no emitted pages exist yet (serving ui/ straight from the source tree): the policy
// from config/app.json when it is there.
function fallbackPolicy() {
  let csp = "default-src 'self'; connect-src 'self'; img-src 'self' data:; " +
            "style-src 'self' 'unsafe-inline'; script-src 'self'";
  try {
    const app = JSON.parse(fs.readFileSync(path.join(repoRoot, "config", "app.json"), "utf8"));
    if (app.security?.csp) csp = [].concat(app.security.csp).join("; ");
  } catch { /* keep the built-in text */ }
  return { policy: csp, placeholder: null, pages: {}, all: [] };
}

// Where the pages come from: BX_PAGES_DIR, else build/pages, else ui/ (source fallback).
export function resolvePagesDir() {
  const candidates = [];
  if (process.env.BX_PAGES_DIR) candidates.push(path.resolve(process.env.BX_PAGES_DIR));
  else candidates.push(path.join(repoRoot, "build", "pages"));
  for (const dir of candidates) {
    if (fs.existsSync(path.join(dir, "page-policy.json"))) return { dir, emitted: true };
  }
  if (process.env.BX_PAGES_DIR) {
    throw new Error(`BX_PAGES_DIR=${process.env.BX_PAGES_DIR} holds no page-policy.json`);
  }
  return { dir: path.join(repoRoot, "ui"), emitted: false };
}

function loadPolicy(dir, emitted) {
  if (!emitted) return fallbackPolicy();
  const raw = JSON.parse(fs.readFileSync(path.join(dir, "page-policy.json"), "utf8"));
  return normalisePolicy(raw);
}

// page-policy.json, as tools/README.md documents it.
export function normalisePolicy(raw) {
  let policy = raw.policy ?? raw.csp;
  if (Array.isArray(policy)) policy = policy.join("; ");
  if (typeof policy !== "string") throw new Error("page-policy.json: no policy text");
  const placeholder = raw.style_nonce_placeholder ?? raw.nonce_placeholder ?? raw.placeholder ?? null;
  const pages = {};
  for (const [key, hashes] of Object.entries(raw.script_hashes ?? raw.pages ?? {})) {
    pages[key.startsWith("/") ? key : "/" + key] = Array.isArray(hashes) ? hashes : (hashes.script_hashes ?? []);
  }
  return { policy, placeholder, pages, all: raw.all_script_hashes ?? raw.hashes ?? [] };
}

function decodePath(p) {
  try { return decodeURIComponent(p); } catch { return p.replace(/%(?![0-9a-fA-F]{2})/g, "\uFFFD"); }
}

// Same look-up order as the page scheme: path, path.html, path/index.html, then index.html.
function findFile(dir, urlPath) {
  let p = decodePath(urlPath.split(/[?#]/)[0]);
  if (p.endsWith("/") && p.length > 1) p = p.slice(0, -1);
  p = p.replace(/^\/+/, "");
  if (p === "") p = "index.html";
  for (const cand of [p, p + ".html", p + "/index.html", "index.html"]) {
    const full = path.resolve(dir, cand);
    if (!full.startsWith(dir + path.sep)) continue; // never outside the pages folder
    try { if (fs.statSync(full).isFile()) return { key: "/" + cand, full }; } catch { /* next */ }
  }
  return null;
}

// Adds sources to one directive of a policy text ("'self'" kept).
function extendDirective(policy, name, sources) {
  if (!sources.length) return policy;
  const parts = policy.split(";").map((s) => s.trim()).filter(Boolean);
  let found = false;
  const out = parts.map((d) => {
    if (d.split(/\s+/)[0] !== name) return d;
    found = true;
    return [d, ...sources].join(" ");
  });
  if (!found) out.push([name, "'self'", ...sources].join(" "));
  return out.join("; ");
}

export function servePage(dir, pol, emitted, urlPath) {
  const hit = findFile(dir, urlPath);
  if (!hit) return { status: 404, headers: { "content-type": "text/plain" }, body: Buffer.from("missing") };
  const ext = path.extname(hit.key);
  const headers = { "content-type": TYPES[ext] ?? "application/octet-stream", "cache-control": "no-store" };
  let body = fs.readFileSync(hit.full);
  if (ext === ".html") {
    let html = body.toString("utf8");
    const nonces = [];
    const fresh = () => { const n = crypto.randomBytes(8).readBigUInt64BE().toString(); nonces.push(n); return n; };
    if (pol.placeholder) {
      html = html.split(pol.placeholder).map((s, i) => (i ? fresh() + s : s)).join("");
    } else if (!emitted) {
      // Source pages carry no placeholder: nonce their inline style elements here, as the generator would.
      html = html.replace(/<style(?![^>]*\bnonce=)/gi, () => `<style nonce="${fresh()}"`);
    }
    let policy = pol.policy;
    const hashes = [...(pol.all ?? []), ...(pol.pages[hit.key] ?? [])];
    policy = extendDirective(policy, "script-src", hashes);
    policy = extendDirective(policy, "style-src", nonces.map((n) => `'nonce-${n}'`));
    headers["content-security-policy"] = policy;
    body = Buffer.from(html, "utf8");
  }
  return { status: 200, headers, body, key: hit.key };
}

export async function startServer({ dir, emitted } = resolvePagesDir()) {
  const pol = loadPolicy(dir, emitted);
  const server = http.createServer((req, res) => {
    const r = servePage(dir, pol, emitted, req.url);
    res.writeHead(r.status, r.headers);
    res.end(req.method === "HEAD" ? undefined : r.body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  server.unref();
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    dir,
    emitted,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}
