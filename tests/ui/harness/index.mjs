// Page-test harness: Debian's Chromium through playwright-core, pages served as the build emits them,
// and a scriptable stand-in for the page API. See README.md in this folder.
import fs from "node:fs";
import path from "node:path";
import { before, after, afterEach } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServer, resolvePagesDir } from "./server.mjs";
import { DEFAULT_TIMEOUT, scaled, waitFor } from "../../support/wait.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE_SCRIPT = fs.readFileSync(path.join(here, "bridge-page.js"), "utf8");
// The injected page API exactly as the program ships it, in the configuration's order.
const CONFIG_DIR = path.join(here, "..", "..", "..", "config");
const PAGE_API = JSON.parse(fs.readFileSync(path.join(CONFIG_DIR, "app.json"), "utf8")).page_api
  .map((file) => fs.readFileSync(path.join(CONFIG_DIR, file), "utf8"));

export const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Playwright gives every launch a fresh temporary --user-data-dir and removes it on close.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BX_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

const CLOSE_EVENT = "bx://close-requested";
const DEFAULT_LABELS = { "index.html": "settings", "editor.html": "editor-1", "overlay.html": "overlay-1", "update.html": "updater" };

/** A rejection answer: `return reject("text")` or `throw "text"` from a handler. */
export class Rejection { constructor(text) { this.text = String(text); } }
export const reject = (text) => new Rejection(text);
/** A raw (octet-stream) answer: the page receives an ArrayBuffer. */
export class RawAnswer { constructor(bytes) { this.bytes = Buffer.from(bytes); } }
export const raw = (bytes) => new RawAnswer(bytes);

/** A promise with its resolve/reject exposed, for handlers whose answer a test releases later. */
export function deferred() {
  let resolve, rejectFn;
  const promise = new Promise((a, b) => { resolve = a; rejectFn = b; });
  return { promise, resolve, reject: rejectFn };
}

/** Node side of the stand-in bridge: handlers per command, a record of every call. */
export class Bridge {
  constructor(label) {
    this.label = label;
    this.page = null;
    this.handlers = new Map();
    this.calls = [];          // {command, args, raw, headers, body, label}
    this.unhandled = [];      // commands called without a handler
    this.failures = [];       // handlers that threw something other than a string
    this.csp = [];            // securitypolicyviolation reports from the page
    this.listening = new Map(); // event name -> count of page listeners
    this.destroyed = false;
    this.closeCalls = 0;
    this.closing = null;      // the close started by the page's own close() call
    this.closeRan = false;    // ... and it has run, or failed into `failures`
    this.title = null;
    this.pending = 0;         // calls whose handler has not answered yet (deferred ones stay so)
    this.activity = 0;        // bumped by every call and every answer
    this.#builtins();
  }

  #builtins() {
    this.handle("plugin:event|listen", ({ event }) => { this.listening.set(event, (this.listening.get(event) ?? 0) + 1); return 1; });
    // The API unlistens close requests once, when its last handler goes; other events once per handler.
    this.handle("plugin:event|unlisten", ({ event }) => {
      this.listening.set(event, event === CLOSE_EVENT ? 0 : Math.max(0, (this.listening.get(event) ?? 0) - 1));
      return null;
    });
    // Runs after the answer, as the native close does; kept so that ending the open waits for it rather
    // than navigating under its script calls.
    this.handle("plugin:window|close", () => {
      this.closeCalls++;
      this.closing = new Promise((r) => setImmediate(r)).then(() => this.requestClose())
        .catch((e) => { this.failures.push(e); })
        .finally(() => { this.closeRan = true; });
      return null;
    });
    this.handle("plugin:window|destroy", () => { this.destroyed = true; return null; });
    this.handle("plugin:window|set_title", ({ title }) => { this.title = title; return null; });
  }

  /** Sets the answer of a command: a value, or a function (args, call) -> value | Promise. */
  handle(command, fnOrValue) {
    const fixed = fnOrValue;
    const answer = fixed instanceof RawAnswer || fixed instanceof Rejection ? () => fixed : () => structuredClone(fixed);
    this.handlers.set(command, typeof fnOrValue === "function" ? fnOrValue : answer);
    return this;
  }
  handleAll(map) { for (const [k, v] of Object.entries(map)) this.handle(k, v); return this; }

  callsOf(command) { return this.calls.filter((c) => c.command === command); }
  /** Calls of the page's own commands (built-in window/event operations left out). */
  get commands() { return this.calls.filter((c) => !c.command.startsWith("plugin:")); }

  async waitForCall(command, { count = 1, timeout } = {}) {
    await waitFor(`${count}× ${command}`, () => this.callsOf(command).length >= count, { timeout, interval: 10 });
    return this.callsOf(command)[count - 1];
  }

  async _onMessage(msg) {
    if (msg.kind === "csp") { this.csp.push(msg); return null; }
    const call = {
      command: msg.command,
      args: msg.kind === "json" ? msg.args : undefined,
      raw: msg.kind === "raw",
      headers: msg.headers ?? {},
      body: msg.kind === "raw" ? Buffer.from(msg.body, "base64") : undefined,
      label: this.label,
    };
    this.calls.push(call);
    this.pending++;
    this.activity++;
    try {
      const fn = this.handlers.get(call.command);
      if (!fn) {
        this.unhandled.push(call.command);
        return JSON.stringify({ ok: false, error: `harness: no handler for ${call.command}` });
      }
      let v;
      try {
        v = await fn(call.raw ? call.body : call.args, call);
      } catch (e) {
        if (typeof e === "string") v = new Rejection(e);
        else if (e instanceof Rejection) v = e;
        else { this.failures.push(e); v = new Rejection(String(e?.message ?? e)); }
      }
      if (v instanceof Rejection) return JSON.stringify({ ok: false, error: v.text });
      if (v instanceof RawAnswer) return JSON.stringify({ ok: true, raw: v.bytes.toString("base64") });
      return JSON.stringify({ ok: true, json: v === undefined ? null : v });
    } finally {
      this.pending--;
      this.activity++;
    }
  }

  /** Delivers an event to the page's listeners, as the native broadcast does. */
  async emit(event, payload) {
    // Like the native side's script evaluation: started, not waited for.
    await this.page.evaluate(([n, p]) => { window.__BREVIX__.__dispatch(n, p); }, [event, payload ?? null]);
    await this.settle();
  }

  /** The title-bar close button: the page's close handlers decide, else the window is destroyed. */
  async requestClose() {
    if (this.listening.get(CLOSE_EVENT)) await this.emit(CLOSE_EVENT, null);
    else this.destroyed = true;
  }

  /**
   * Waits until the page is quiet: no new call and no new answer for a few round trips. Calls whose
   * handler is still waiting (a deferred answer) may stay open.
   */
  async settle({ timeout } = {}) {
    let quiet = 0;
    await waitFor("the page to settle", async () => {
      const seen = this.activity;
      // One task turn (a message, which the fake clock leaves alone), so answers read from a response
      // body reach the page's handlers too. A page that has gone will not come back: no retrying.
      await this.page.evaluate(() => new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => r();
        channel.port2.postMessage(0);
      })).catch((e) => { e.final = true; throw e; });
      await new Promise((r) => setImmediate(r));
      quiet = this.activity === seen ? quiet + 1 : 0;
      return quiet >= 3;
    }, { timeout, interval: 0 });
  }
}

// A page costs a renderer process and browser-side set-up (about 0.8 s of CPU, most of an open); the
// next document in the same page costs a quarter of that. So pages are parked after a test and reused by
// the next open with the same context options, for REUSES opens, after a reset: about:blank first (the
// earlier document and its timers are gone), the origin's storage cleared, mouse and keys released, the
// viewport, label, handlers and init scripts of the new open. A reused page's fake clock is installed
// again at the new time; only its ticks (performance.now()) go on from where the earlier pages left them.
// The bound on reuses also bounds what a context collects (playwright keeps every clock step of it).
const REUSES = 20;
const DEFAULT_VIEWPORT = { width: 760, height: 560 };

/** Where the pages of a test file come from: parked pages per context options, reset for each open. */
export class PagePool {
  // reuses: how many opens a page serves before it is closed (1: a fresh context for every open).
  constructor(browser, server, { reuses = REUSES } = {}) {
    this.browser = browser;
    this.server = server;
    this.reuses = reuses;
    this.parked = new Map(); // key -> [slot]
    this.open = new Set();   // handles not closed yet
    this.opens = 0;
  }

  async #slot(key, options) {
    const spare = this.parked.get(key)?.pop();
    if (spare) return spare;
    const context = await this.browser.newContext(options);
    // Playwright's own waits (waitForFunction, clicks) get the deadline of every other wait.
    context.setDefaultTimeout(scaled(DEFAULT_TIMEOUT));
    const page = await context.newPage();
    const slot = { key, context, page, uses: 0, handle: null, scripts: [], cdp: await context.newCDPSession(page) };
    page.on("pageerror", (e) => slot.handle?.errors.push(`pageerror: ${e.message}`));
    page.on("console", (m) => { if (m.type() === "error") slot.handle?.errors.push(`console: ${m.text()}`); });
    // Messages carry the open they belong to: one from an earlier document never reaches a later bridge.
    await page.exposeBinding("__bxHarness", (_src, text) => {
      const msg = JSON.parse(text);
      if (!slot.handle || msg.open !== slot.handle.openId) return JSON.stringify({ ok: false, error: "harness: page closed" });
      return slot.handle.bridge._onMessage(msg);
    });
    return slot;
  }

  /** Opens one page; see openPage() for the options. */
  async openPage(opts = {}) {
    const file = opts.page ?? "index.html";
    const label = opts.label ?? DEFAULT_LABELS[file] ?? "settings";
    const { viewport = opts.viewport ?? DEFAULT_VIEWPORT, ...options } = opts.context ?? {};
    const clock = Boolean(opts.clock);
    // A clock stays installed in its context: pages with and without one are kept apart.
    const slot = await this.#slot(JSON.stringify([clock, options]), options);
    const { page } = slot;
    const openId = String(++this.opens);
    const bridge = new Bridge(label);
    bridge.page = page;
    if (opts.handlers) bridge.handleAll(opts.handlers);
    const url = this.server.url + file + (opts.hash !== undefined ? "#" + opts.hash : "");
    const handle = new PageHandle({ context: slot.context, page, bridge, errors: [], response: null, url, openId, pool: this, slot });
    slot.handle = handle;
    this.open.add(handle);
    await slot.cdp.send("Storage.clearDataForOrigin", { origin: new URL(this.server.url).origin, storageTypes: "all" });
    await page.setViewportSize(viewport);
    const script = PAGE_SCRIPT.replace("%LABEL%", JSON.stringify(label).slice(1, -1)).replace("%OPEN%", openId);
    slot.scripts.push(await page.addInitScript({ content: script }));
    for (const api of PAGE_API) slot.scripts.push(await page.addInitScript({ content: api }));
    if (clock) {
      // Installed clocks run in real time; pause at once so only advance() moves time. On a reused page
      // this installs it again at the new time. The clock starts a minute before the pause: pausing at a
      // time the clock has already passed fails, and on a loaded machine a second went by in between.
      // Nothing runs on the blank page meanwhile, so no timer sees the skipped minute.
      const time = (opts.clock === true ? undefined : opts.clock.time) ?? Date.UTC(2026, 0, 15, 9, 30);
      const pause = new Date(time).getTime() + 1000;
      await page.clock.install({ time: pause - 60_000 });
      await page.clock.pauseAt(pause);
    }
    handle.response = await page.goto(url, { waitUntil: "load" });
    if (opts.settle !== false) await bridge.settle();
    return handle;
  }

  /** Ends an open: the page is reset to about:blank and parked, or closed when used up or broken. */
  async release(handle) {
    if (!this.open.delete(handle)) return;
    const { slot } = handle;
    slot.handle = null;
    slot.uses++;
    await handle.bridge.closing;
    try {
      if (slot.uses >= this.reuses || slot.page.isClosed()) throw new Error("used up");
      await slot.page.goto("about:blank");
      await Promise.all(slot.scripts.splice(0).map((s) => s.dispose()));
      await slot.page.mouse.up();
      await slot.page.mouse.move(0, 0);
      for (const key of ["Shift", "Control", "Alt", "Meta"]) await slot.page.keyboard.up(key);
    } catch {
      await slot.context.close().catch(() => {});
      return;
    }
    if (!this.parked.has(slot.key)) this.parked.set(slot.key, []);
    this.parked.get(slot.key).push(slot);
  }

  /** Ends every open still going (a test's end). */
  async releaseAll() {
    for (const h of [...this.open]) await this.release(h);
  }
}

/**
 * Opens one page (a fresh browser context, closed by h.close()); tests use usePages().open, which reuses pages.
 *   browser, server: from launchBrowser() / startServer()
 *   page: file name ("index.html"); hash: address fragment without "#"
 *   label: the window label the API reports; handlers: {command: value | fn}
 *   clock: install playwright's fake clock, paused, before the page loads (true or {time})
 *   viewport: {width, height}; context: further browser-context options (e.g. {deviceScaleFactor: 2})
 */
export async function openPage(browser, server, opts = {}) {
  return new PagePool(browser, server, { reuses: 1 }).openPage(opts);
}

export class PageHandle {
  constructor(o) { Object.assign(this, o); }
  /** Moves the fake clock on by ms (firing due timers), then lets the page's calls settle. */
  async advance(ms) {
    await this.page.clock.runFor(ms);
    await this.bridge.settle();
  }
  async settle() { await this.bridge.settle(); }
  text(sel) { return this.page.locator(sel).textContent(); }
  /** Everything the page reported as wrong: script errors, console errors, policy violations, failures. */
  problems() {
    return [
      ...this.errors,
      ...this.bridge.csp.map((c) => `csp: ${c.directive} ${c.blocked} ${c.sample ?? ""}`),
      ...this.bridge.failures.map((e) => `handler threw: ${e?.stack ?? e}`),
    ];
  }
  /** Ends the open; the page may serve a later one. */
  async close() { await this.pool.release(this); }
}

/**
 * For a test file: one browser and one server for all its tests, closed at the end; the pages a test
 * opened and did not close are ended after it, and reused by later tests.
 *   const pages = usePages();  it("...", async () => { const h = await pages.open({...}); ... });
 */
export function usePages() {
  const state = { browser: null, server: null, pool: null };
  before(async () => {
    state.server = await startServer(resolvePagesDir());
    state.browser = await launchBrowser();
    state.pool = new PagePool(state.browser, state.server);
  });
  afterEach(async () => { await state.pool?.releaseAll(); });
  after(async () => {
    await state.browser?.close();
    await state.server?.close();
  });
  return {
    get server() { return state.server; },
    get browser() { return state.browser; },
    get pool() { return state.pool; },
    open: (opts) => state.pool.openPage(opts),
  };
}

export { startServer, resolvePagesDir, waitFor };
