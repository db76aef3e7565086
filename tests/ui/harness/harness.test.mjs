// The harness's own checks: the stand-in API behaves like the page API, and pages are served with
// their policy and a fresh style nonce.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, startServer, openPage, PagePool, reject, raw, deferred } from "./index.mjs";
import { servePage, normalisePolicy } from "./server.mjs";

const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixture");

describe("page harness", () => {
  let browser, server;
  before(async () => {
    server = await startServer({ dir: fixture, emitted: false });
    browser = await launchBrowser();
  });
  after(async () => { await browser?.close(); await server?.close(); });
  const open = (opts = {}) => openPage(browser, server, { page: "probe.html", label: "editor-3", ...opts });

  it("answers JSON calls, rejects with the bare text and records every call", async () => {
    const h = await open({ handlers: { echo: (a) => ({ got: a }), fail: () => reject("disk full") } });
    const r = await h.page.evaluate(async () => {
      const ok = await probe.invoke("echo", { a: 1 });
      const bad = await probe.invoke("fail").then(() => "resolved", (e) => e);
      const none = await probe.invoke("nobody").then(() => "resolved", (e) => e);
      return { ok, bad, badType: typeof bad, none };
    });
    assert.deepEqual(r.ok, { got: { a: 1 } });
    assert.equal(r.bad, "disk full");
    assert.equal(r.badType, "string");
    assert.match(r.none, /no handler for nobody/);
    assert.deepEqual(h.bridge.commands.map((c) => c.command), ["echo", "fail", "nobody"]);
    assert.deepEqual(h.bridge.unhandled, ["nobody"]);
    assert.deepEqual(h.bridge.callsOf("fail")[0].args, {});
    await h.close();
  });

  it("carries raw bodies and headers both ways", async () => {
    const h = await open({ handlers: { editor_copy: () => null, editor_image: raw([1, 2, 250]) } });
    const back = await h.page.evaluate(async () => {
      await probe.invokeRaw("editor_copy", new Uint8Array([0, 255, 7, 128]), { "X-Width": "1", "x-height": 1 });
      const buf = await probe.invoke("editor_image");
      return { isBuffer: buf instanceof ArrayBuffer, bytes: [...new Uint8Array(buf)] };
    });
    const c = h.bridge.callsOf("editor_copy")[0];
    assert.equal(c.raw, true);
    assert.deepEqual([...c.body], [0, 255, 7, 128]);
    assert.deepEqual(c.headers, { "x-width": "1", "x-height": "1" });
    assert.deepEqual(back, { isBuffer: true, bytes: [1, 2, 250] });
    await h.close();
  });

  it("delivers events to listeners and reports the window label", async () => {
    const h = await open();
    await h.bridge.emit("ping", { n: 1 });
    assert.deepEqual(await h.page.evaluate(() => probe.seen), [{ event: "ping", payload: { n: 1 } }]);
    assert.equal(await h.page.evaluate(() => probe.win.current.label), "editor-3");
    await h.close();
  });

  it("runs the close request through the page's handlers", async () => {
    const h = await open();
    await h.bridge.requestClose();
    assert.equal(h.bridge.destroyed, true, "no handler: destroyed at once");
    await h.close();

    const g = await open();
    await g.page.evaluate(() => probe.win.current.onCloseRequested((e) => { if (window.keep) e.preventDefault(); }));
    await g.page.evaluate(() => { window.keep = true; });
    await g.bridge.requestClose();
    assert.equal(g.bridge.destroyed, false, "prevented");
    await g.page.evaluate(() => { window.keep = false; return probe.win.current.close(); });
    await g.settle();
    assert.equal(g.bridge.closeCalls, 1);
    assert.equal(g.bridge.destroyed, true);
    await g.page.evaluate(() => probe.win.current.setTitle("Edited"));
    assert.equal(g.bridge.title, "Edited");
    await g.close();
  });

  it("ends an open only once a close the page started has run", async () => {
    const g = await open();
    await g.page.evaluate(() => probe.win.current.onCloseRequested(() => {}));
    await g.page.evaluate(() => probe.win.current.close());
    await g.close();
    // The close event reached the page whole, not cut off by the page's reset.
    assert.equal(g.bridge.closeRan, true);
    assert.deepEqual(g.bridge.failures, []);
  });

  it("serves the policy: a nonce'd style applies, a style attribute is refused", async () => {
    const h = await open();
    const csp = h.response.headers()["content-security-policy"];
    assert.match(csp, /style-src 'self' 'unsafe-inline' 'nonce-\d+'/);
    const colors = await h.page.evaluate(() => ["styled", "attr"].map((id) => getComputedStyle(document.getElementById(id)).color));
    assert.deepEqual(colors, ["rgb(1, 2, 3)", "rgb(0, 0, 0)"]);
    assert.ok(h.bridge.csp.some((c) => c.directive.startsWith("style-src")), "violation reported");
    await h.close();
  });

  it("drives timers with the fake clock and waits for pending answers", async () => {
    const d = deferred();
    const h = await open({ clock: true, handlers: { slow: () => d.promise } });
    await h.page.evaluate(() => { window.done = false; probe.later(600).then(() => { window.done = true; }); });
    await h.advance(599);
    assert.equal(await h.page.evaluate(() => window.done), false);
    await h.advance(1);
    assert.equal(await h.page.evaluate(() => window.done), true);
    await h.page.evaluate(() => { probe.invoke("slow").then((v) => { window.slow = v; }); });
    await h.bridge.waitForCall("slow");
    d.resolve(42);
    await h.settle();
    assert.equal(await h.page.evaluate(() => window.slow), 42);
    await h.close();
  });
});

describe("page reuse", () => {
  let browser, server, pool;
  before(async () => {
    server = await startServer({ dir: fixture, emitted: false });
    browser = await launchBrowser();
    pool = new PagePool(browser, server);
  });
  after(async () => { await browser?.close(); await server?.close(); });
  const open = (opts = {}) => pool.openPage({ page: "probe.html", ...opts });
  const T1 = Date.UTC(2026, 2, 1, 8, 0), T2 = Date.UTC(2026, 6, 1, 20, 0);

  it("opens a parked page afresh: storage, label, clock, viewport, mouse and keys of its own", async () => {
    const h = await open({ label: "editor-3", clock: { time: T1 }, viewport: { width: 500, height: 400 }, handlers: { echo: 1 } });
    await h.page.evaluate(() => { localStorage.setItem("kept", "1"); sessionStorage.setItem("kept", "1"); });
    await h.page.mouse.move(10, 10);
    await h.page.mouse.down();
    await h.page.keyboard.down("Shift");
    await h.close();

    const g = await open({ label: "editor-4", clock: { time: T2 }, handlers: { echo: 2 } });
    assert.equal(g.page, h.page, "the parked page was reused");
    const seen = await g.page.evaluate(async () => {
      const move = new Promise((r) => addEventListener("mousemove", (e) => r({ buttons: e.buttons, shift: e.shiftKey }), { once: true }));
      window.__move = move;
      return {
        storage: [localStorage.getItem("kept"), sessionStorage.getItem("kept")],
        label: probe.win.current.label,
        now: Date.now(),
        size: [innerWidth, innerHeight],
        echo: await probe.invoke("echo"),
      };
    });
    await g.page.mouse.move(30, 30);
    assert.deepEqual(await g.page.evaluate(() => window.__move), { buttons: 0, shift: false });
    assert.deepEqual(seen, { storage: [null, null], label: "editor-4", now: T2 + 1000, size: [760, 560], echo: 2 });
    assert.deepEqual(h.bridge.commands, [], "the earlier open's bridge heard nothing of the later one");
    assert.deepEqual(g.bridge.commands.map((c) => c.command), ["echo"]);
    await g.close();
  });

  it("keeps pages with a clock apart from pages without one, and open pages apart", async () => {
    const clocked = await open({ clock: { time: T1 } });
    await clocked.close();
    const a = await open();
    const b = await open();
    assert.notEqual(a.page, clocked.page);
    assert.notEqual(a.page, b.page);
    assert.ok(Math.abs((await a.page.evaluate(() => Date.now())) - Date.now()) < 60000, "real time");
    await a.close();
    await b.close();
  });
});

describe("page serving", () => {
  const pol = normalisePolicy({ policy: "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", style_nonce_placeholder: "@NONCE@", script_hashes: ["'sha256-abc'"] });

  it("falls back to index.html and finds pages without their extension", () => {
    const emitted = fixture; // probe.html stands in; no index.html there, so misses are 404
    assert.equal(servePage(emitted, pol, true, "/probe").key, "/probe.html");
    assert.equal(servePage(emitted, pol, true, "/probe.html?x=1#y").key, "/probe.html");
    assert.equal(servePage(emitted, pol, true, "/%70robe.html").key, "/probe.html");
    assert.equal(servePage(emitted, pol, true, "/../harness.test.mjs").status, 404);
  });

  it("replaces each placeholder with a fresh nonce named in style-src", () => {
    const a = servePage(fixture, { ...pol, placeholder: "rgb(1, 2, 3)" }, true, "/probe.html");
    const b = servePage(fixture, { ...pol, placeholder: "rgb(1, 2, 3)" }, true, "/probe.html");
    const na = a.headers["content-security-policy"].match(/'nonce-(\d+)'/)[1];
    const nb = b.headers["content-security-policy"].match(/'nonce-(\d+)'/)[1];
    assert.notEqual(na, nb);
    assert.ok(a.body.toString().includes(`color: ${na};`));
    assert.match(a.headers["content-security-policy"], /script-src 'self' 'sha256-abc'/);
  });
});
