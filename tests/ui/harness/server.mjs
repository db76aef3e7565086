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

// Used only when serving ui/ straight from the source tree: the policy from config/app.json.
function sourcePolicy() {
  let csp = "default-src 'self'; connect-src 'self'; img-src 'self' data:; " +
            "style-src 'self' 'unsafe-inline'; script-src 'self'";
  try {
    const app = JSON.parse(fs.readFileSync(path.join(repoRoot, "config", "app.json"), "utf8"));
    if (app.security?.csp) csp = [].concat(app.security.csp).join("; ");
  } catch { /* keep the built-in text */ }
  return { policy: csp, placeholder: null, scriptPlaceholder: null, pages: {}, all: [], files: null };
}

function sourceWebsite() {
  try {
    return JSON.parse(fs.readFileSync(path.join(repoRoot, "config", "app.json"), "utf8")).website ?? "";
  } catch {
    return "";
  }
}

function newestIn(dir) {
  let newest = { file: null, mtime: 0 };
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    const n = e.isDirectory() ? newestIn(full) : { file: full, mtime: fs.statSync(full).mtimeMs };
    if (n.mtime > newest.mtime) newest = n;
  }
  return newest;
}

// Where the pages come from: the generator's output in BX_PAGES_DIR, else build/pages. BX_PAGES_SOURCE=1
// serves ui/ from the source tree instead (a development aid: no script hashes, nonces put on here).
export function resolvePagesDir() {
  if (process.env.BX_PAGES_SOURCE === "1") return { dir: path.join(repoRoot, "ui"), emitted: false };
  const dir = path.resolve(repoRoot, process.env.BX_PAGES_DIR ?? path.join("build", "pages"));
  const policy = path.join(dir, "page-policy.json");
  if (!fs.existsSync(policy)) {
    throw new Error(`no emitted pages in ${dir}: build them (ninja -C <build> bx_served_pages) and ` +
                    "set BX_PAGES_DIR=<build>/pages, or BX_PAGES_SOURCE=1 to serve ui/ as it is");
  }
  // Stale pages would test yesterday's page: refuse them.
  const newest = newestIn(path.join(repoRoot, "ui"));
  if (newest.mtime > fs.statSync(policy).mtimeMs) {
    throw new Error(`the pages in ${dir} are older than ${path.relative(repoRoot, newest.file)}: ` +
                    "rebuild them (ninja -C <build> bx_served_pages)");
  }
  return { dir, emitted: true };
}

function loadPolicy(dir, emitted) {
  if (!emitted) return sourcePolicy();
  const raw = JSON.parse(fs.readFileSync(path.join(dir, "page-policy.json"), "utf8"));
  return normalisePolicy(raw);
}

// page-policy.json as the page generator writes it: {policy, script_hashes, page_script_hashes,
// style_nonce_placeholder, script_nonce_placeholder, fallback, files: {"/key": content type}}.
export function normalisePolicy(raw) {
  let policy = raw.policy ?? raw.csp;
  if (Array.isArray(policy)) policy = policy.join("; ");
  if (typeof policy !== "string") throw new Error("page-policy.json: no policy text");
  return {
    policy,
    placeholder: raw.style_nonce_placeholder || null,
    scriptPlaceholder: raw.script_nonce_placeholder || null,
    all: raw.script_hashes ?? [],
    pages: raw.page_script_hashes ?? {},
    files: raw.files ?? null,
  };
}

function decodePath(p) {
  try { return decodeURIComponent(p); } catch { return p.replace(/%(?![0-9a-fA-F]{2})/g, "\uFFFD"); }
}

// Same look-up order as the page scheme: path, path.html, path/index.html, then index.html. With an
// emitted folder only the files the generator listed are served.
function findFile(dir, urlPath, files) {
  let p = urlPath.split(/[?#]/)[0];
  if (p.endsWith("/") && p.length > 1) p = p.slice(0, -1);
  p = decodePath(p).replace(/^\/+/, "");
  if (p === "") p = "index.html";
  for (const cand of [p, p + ".html", p + "/index.html", "index.html"]) {
    const key = "/" + cand;
    if (files && !Object.hasOwn(files, key)) continue;
    const full = path.resolve(dir, cand);
    if (!full.startsWith(dir + path.sep)) continue; // never outside the pages folder
    try { if (fs.statSync(full).isFile()) return { key, full }; } catch { /* next */ }
  }
  return null;
}

// Adds nonces, then hashes, to one directive ("'self'" put first when missing), as the scheme does.
function extendDirective(policy, name, nonces, hashes) {
  if (!nonces.length && !hashes.length) return policy;
  const dirs = policy.split(";").map((d) => d.trim().split(/ +/).filter(Boolean)).filter((d) => d.length);
  let d = dirs.find((x) => x[0] === name);
  if (!d) dirs.push((d = [name]));
  if (!d.includes("'self'")) d.splice(1, 0, "'self'");
  d.push(...nonces.map((n) => `'nonce-${n}'`), ...hashes);
  return dirs.map((x) => x.join(" ")).join("; ");
}

function fillNonces(text, placeholder) {
  const nonces = [];
  if (!placeholder) return { text, nonces };
  const out = text.split(placeholder).map((part, i) => {
    if (!i) return part;
    const n = crypto.randomBytes(8).readBigUInt64BE().toString();
    nonces.push(n);
    return n + part;
  }).join("");
  return { text: out, nonces };
}

export function servePage(dir, pol, emitted, urlPath) {
  const hit = findFile(dir, urlPath, pol.files);
  if (!hit) return { status: 404, headers: { "content-type": "text/plain" }, body: Buffer.from("missing") };
  const ext = path.extname(hit.key);
  const type = pol.files?.[hit.key] || TYPES[ext] || "application/octet-stream";
  const headers = { "content-type": type, "cache-control": "no-store" };
  let body = fs.readFileSync(hit.full);
  if (!emitted && type.startsWith("text/")) {
    // The generator puts the configured website in; source pages still hold its placeholder.
    body = Buffer.from(body.toString("utf8").replaceAll("__BX_WEB_DOMAIN__", sourceWebsite()), "utf8");
  }
  if (ext === ".html") {
    let html = body.toString("utf8");
    if (!emitted) {
      // Source pages carry no placeholder: put one on each inline style element, as the generator does.
      html = html.replace(/<style(?![^>]*\bnonce=)/gi, '<style nonce="@BX_FALLBACK_NONCE@"');
    }
    const scripts = fillNonces(html, pol.scriptPlaceholder);
    const styles = fillNonces(scripts.text, emitted ? pol.placeholder : "@BX_FALLBACK_NONCE@");
    let policy = extendDirective(pol.policy, "script-src", scripts.nonces, [...pol.all, ...(pol.pages[hit.key] ?? [])]);
    policy = extendDirective(policy, "style-src", styles.nonces, []);
    headers["content-security-policy"] = policy;
    body = Buffer.from(styles.text, "utf8");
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
