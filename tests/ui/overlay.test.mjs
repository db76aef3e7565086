// The selection overlay page: drags in CSS pixels, the size label, the answers and their timers, the
// cancel paths, and that nothing of an earlier capture acts on the next one.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject, deferred } from "./harness/index.mjs";

const pages = usePages();

// Records the canvas calls the checks read (texts and filled boxes) and the page's visible state.
const RECORDER = () => {
  window.__texts = [];
  window.__boxes = [];
  const p = CanvasRenderingContext2D.prototype;
  const fillText = p.fillText;
  const fillRect = p.fillRect;
  p.fillText = function (t, x, y) { window.__texts.push({ t, x, y, font: this.font }); return fillText.apply(this, arguments); };
  p.fillRect = function (x, y, w, h) { window.__boxes.push({ x, y, w, h, style: this.fillStyle }); return fillRect.apply(this, arguments); };
  window.__lines = [];
  const moveTo = p.moveTo;
  p.moveTo = function (x, y) { window.__lines.push({ x, y }); return moveTo.apply(this, arguments); };
};

async function open({ handlers = {}, dpr = 1, width = 400, height = 300 } = {}) {
  const h = await pages.open({
    page: "overlay.html",
    label: "overlay-1",
    clock: true,
    viewport: { width, height },
    context: { deviceScaleFactor: dpr },
    handlers: { cancel_capture: null, ...handlers },
  });
  await h.page.evaluate(RECORDER);
  await h.page.evaluate(() => window.__bxReset());
  return h;
}

const show = (h) => h.page.evaluate(() => window.__bxShow());
const reset = (h) => h.page.evaluate(() => window.__bxReset());
const frame = (h) => h.advance(20);

async function drag(h, [x0, y0], [x1, y1], { release = true } = {}) {
  await h.page.mouse.move(x0, y0);
  await h.page.mouse.down();
  await h.page.mouse.move(x1, y1);
  if (release) await h.page.mouse.up();
  await h.settle();
}

const cancels = (h) => h.bridge.callsOf("cancel_capture").length;
const toast = (h) => h.page.evaluate(() => {
  const t = document.getElementById("toast");
  return t.classList.contains("show") ? t.textContent : null;
});

describe("overlay page", () => {
  it("ignores drags below 4 device pixels and sends CSS pixels with the page size", async () => {
    const h = await open({ dpr: 2, handlers: { finish_capture: { message: "", toast: false, editor: false } } });
    await show(h);
    await drag(h, [50, 50], [51.5, 80]);  // 3 device pixels wide: a click
    assert.equal(h.bridge.callsOf("finish_capture").length, 0);

    await drag(h, [120, 70], [20, 20], { release: false });
    await frame(h);
    const label = await h.page.evaluate(() => window.__texts.at(-1));
    assert.equal(label.t, "200 \u00d7 100");
    assert.match(label.font, /^12px /);
    await h.page.mouse.up();
    await h.settle();
    const call = await h.bridge.waitForCall("finish_capture");
    assert.deepEqual(call.args, { x: 20, y: 20, w: 100, h: 50, vw: 400, vh: 300 });
    assert.equal(cancels(h), 1);  // toast false: cancelled at once
    assert.deepEqual(h.problems(), []);
    await h.close();
  });

  it("takes the window's early word of a move as the pointer's place, clamped, only while live", async () => {
    const h = await open({ handlers: { finish_capture: { message: "", toast: false, editor: false } } });
    await h.page.evaluate(() => window.__bxPointerMove(10, 10));  // before the show: ignored
    await show(h);
    await drag(h, [20, 20], [60, 40], { release: false });
    await h.page.evaluate(() => window.__bxPointerMove(520, 120));
    await frame(h);
    assert.equal((await h.page.evaluate(() => window.__texts.at(-1))).t, "380 \u00d7 100");
    await h.close();
  });

  it("leaves the guides where they are on an early move with a button held before the press arrives", async () => {
    // The vertical guide starts at the pointer's x + 0.5 and the top of the page.
    const guideX = (h) => h.page.evaluate(() => window.__lines.filter((l) => l.y === 0).at(-1)?.x);
    for (const [held, x] of [[true, 20.5], [false, 300.5]]) {
      const h = await open({ handlers: { finish_capture: { message: "", toast: false, editor: false } } });
      await show(h);
      await h.page.mouse.move(20, 20);
      await frame(h);
      assert.equal(await guideX(h), 20.5);
      await h.page.evaluate((held) => window.__bxPointerMove(300, 200, held), held);
      await frame(h);
      assert.equal(await guideX(h), x, `held ${held}`);
      if (held) {
        // Once the press is in, a held button's early moves drag as before.
        await h.page.mouse.down();
        await h.page.evaluate(() => window.__bxPointerMove(60, 40, true));
        await frame(h);
        assert.equal((await h.page.evaluate(() => window.__texts.at(-1))).t, "40 \u00d7 20");
      }
      await h.close();
    }
  });

  it("clamps a drag that leaves the page to its edge", async () => {
    const h = await open({ handlers: { finish_capture: { message: "", toast: false, editor: false } } });
    await show(h);
    await drag(h, [300, 200], [650, 480]);
    const call = await h.bridge.waitForCall("finish_capture");
    assert.deepEqual(call.args, { x: 300, y: 200, w: 100, h: 100, vw: 400, vh: 300 });
    await h.close();
  });

  it("takes the page's last pixel in when a drag reaches it, from either end and at any ratio", async () => {
    const cases = [
      { dpr: 1, from: [0, 0], to: [399, 299], args: { x: 0, y: 0, w: 400, h: 300 }, label: "400 \u00d7 300" },
      { dpr: 1, from: [399, 299], to: [100, 50], args: { x: 100, y: 50, w: 300, h: 250 }, label: "300 \u00d7 250" },
      { dpr: 1, from: [0, 0], to: [398, 298], args: { x: 0, y: 0, w: 398, h: 298 }, label: "398 \u00d7 298" },
      { dpr: 2, from: [0, 0], to: [399.5, 299.5], args: { x: 0, y: 0, w: 400, h: 300 }, label: "800 \u00d7 600" },
      { dpr: 2, from: [10, 20], to: [399, 299], args: { x: 10, y: 20, w: 390, h: 280 }, label: "780 \u00d7 560" },
    ];
    for (const c of cases) {
      const name = JSON.stringify(c);
      const h = await open({ dpr: c.dpr, handlers: { finish_capture: { message: "", toast: false, editor: false } } });
      await show(h);
      await drag(h, c.from, c.to, { release: false });
      await frame(h);
      assert.equal((await h.page.evaluate(() => window.__texts.at(-1))).t, c.label, name);
      await h.page.mouse.up();
      const call = await h.bridge.waitForCall("finish_capture");
      assert.deepEqual(call.args, { ...c.args, vw: 400, vh: 300 }, name);
      await h.close();
    }
    // A click on the last pixel is still a click.
    const h = await open({ handlers: { finish_capture: { message: "", toast: false, editor: false } } });
    await show(h);
    await drag(h, [399, 299], [399, 299]);
    await h.settle();
    assert.equal(h.bridge.callsOf("finish_capture").length, 0);
    await h.close();
  });

  it("answers: cancel at once, toast then cancel, failure toast then cancel", async () => {
    const cases = [
      { answer: { message: "Copied to clipboard", toast: false, editor: false }, toast: null, after: 0 },
      { answer: { message: "", toast: true, editor: true }, toast: null, after: 0 },
      { answer: { message: "Copied to clipboard", toast: true, editor: false }, toast: "Copied to clipboard", after: 650 },
      { answer: { message: "", toast: true, editor: false }, toast: "Done", after: 650 },
      { answer: reject("capture expired"), toast: "Failed: capture expired", after: 1800 },
      // An editor opened but the save failed: the failure is still shown before the overlay goes.
      { answer: { message: " (save failed: disk full)", toast: true, editor: true }, toast: " (save failed: disk full)", after: 1800 },
      // One output failed, another did not: the failure stays up as long.
      {
        answer: { message: "Copied to clipboard (Could not save to /x: read-only file system)", toast: true, editor: false },
        toast: "Copied to clipboard (Could not save to /x: read-only file system)",
        after: 1800,
      },
    ];
    for (const c of cases) {
      const name = JSON.stringify(c.answer);
      const h = await open({ handlers: { finish_capture: c.answer } });
      await show(h);
      await drag(h, [10, 10], [110, 60]);
      await h.bridge.waitForCall("finish_capture");
      await h.settle();
      assert.equal(await toast(h), c.toast, name);
      if (c.after === 0) {
        assert.equal(cancels(h), 1, name);
      } else {
        assert.equal(cancels(h), 0, name);
        await h.advance(c.after - 1);
        assert.equal(cancels(h), 0, name);
        await h.advance(1);
        assert.equal(cancels(h), 1, name);
      }
      assert.deepEqual(h.problems(), [], name);
      await h.close();
    }
  });

  it("ignores an answer and timers of a capture that ended, even after a new one began", async () => {
    const pending = deferred();
    const h = await open({ handlers: { finish_capture: () => pending.promise } });
    await show(h);
    await drag(h, [10, 10], [110, 60]);
    await h.bridge.waitForCall("finish_capture");
    await reset(h);
    await show(h);  // the next capture is up before the old answer arrives
    pending.resolve({ message: "Copied to clipboard", toast: true, editor: false });
    await h.settle();
    await h.advance(2000);
    assert.equal(await toast(h), null);
    assert.equal(cancels(h), 0);

    // A toast's timer from the previous capture does not cancel the next one either.
    h.bridge.handle("finish_capture", { message: "Saved a.png", toast: true, editor: false });
    await drag(h, [10, 10], [110, 60]);
    await h.bridge.waitForCall("finish_capture", { count: 2 });
    await h.settle();
    assert.equal(await toast(h), "Saved a.png");
    await reset(h);
    await show(h);
    assert.equal(await toast(h), null);  // show hides the toast
    await h.advance(2000);
    assert.equal(cancels(h), 0);
    await h.close();
  });

  it("cancels on Escape and a right press, never on the context menu; input waits after a release", async () => {
    const h = await open({ handlers: { finish_capture: () => new Promise(() => {}) } });
    await h.page.keyboard.press("Escape");  // in any state
    await h.settle();
    assert.equal(cancels(h), 1);
    await show(h);
    await h.page.mouse.click(100, 100, { button: "right" });
    await h.settle();
    assert.equal(cancels(h), 2);
    await h.page.evaluate(() => document.getElementById("cv").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    await h.settle();
    assert.equal(cancels(h), 2);
    await drag(h, [20, 20], [200, 100], { release: false });
    await h.page.keyboard.press("Escape");  // during a drag
    await h.settle();
    assert.equal(cancels(h), 3);
    await h.page.mouse.up();
    await h.settle();
    await drag(h, [20, 20], [200, 100]);
    await h.bridge.waitForCall("finish_capture");
    await drag(h, [20, 20], [300, 200]);  // finishing: ignored
    await h.page.mouse.click(100, 100, { button: "right" });
    await h.settle();
    assert.equal(h.bridge.callsOf("finish_capture").length, 1);
    assert.equal(cancels(h), 3);  // while finishing the right press is ignored too
    await h.close();
  });

  it("puts the size label below, above near the bottom, and inside for a full-page selection", async () => {
    const cases = [
      { from: [100, 50], to: [200, 150], top: 160 },   // below: y + h + 10
      { from: [100, 200], to: [200, 290], top: 168 },  // near the bottom: y − 32
      { from: [0, 0], to: [400, 300], top: 8 },        // full page: y + 8
    ];
    const h = await open();
    for (const c of cases) {
      await show(h);
      await drag(h, c.from, c.to, { release: false });
      await frame(h);
      const box = await h.page.evaluate(() => window.__boxes.filter((b) => b.h === 22).at(-1));
      assert.equal(box.y, c.top, JSON.stringify(c));
      assert.equal(box.style, "rgba(20, 20, 24, 0.85)");
      assert.ok(box.x >= 4 && box.x + box.w <= 396, JSON.stringify(box));
      await h.page.keyboard.press("Escape");
      await h.page.mouse.up();
      await reset(h);
    }
    await h.close();
  });

  it("arms itself when it loads into a window that is already shown", async () => {
    const h = await pages.open({
      page: "overlay.html", clock: true, viewport: { width: 400, height: 300 },
      handlers: { cancel_capture: null, finish_capture: { message: "", toast: false, editor: false } },
    });
    // No __bxShow: the show hook ran before this document loaded.
    await drag(h, [10, 10], [110, 60]);
    await h.bridge.waitForCall("finish_capture");
    await h.close();
  });

  it("hides the hint after 2200 ms, stays live, and keeps the styles within the page policy", async () => {
    const h = await open();
    await show(h);
    const hidden = () => h.page.evaluate(() => document.getElementById("hint").classList.contains("hidden"));
    assert.equal(await hidden(), false);
    assert.equal(await h.text("#hint"), "Drag to capture \u00a0\u00b7\u00a0 Esc or right-click to cancel");
    await h.advance(2199);
    assert.equal(await hidden(), false);
    await h.advance(1);
    assert.equal(await hidden(), true);
    const live = () => h.page.evaluate(() => document.documentElement.classList.contains("live"));
    assert.equal(await live(), true, "still taking a selection once the hint is gone");
    await reset(h);
    assert.equal(await live(), false);
    const bg = await h.page.evaluate(() => getComputedStyle(document.getElementById("toast")).backgroundColor);
    assert.equal(bg, "rgba(24, 26, 30, 0.92)");
    assert.deepEqual(h.problems(), []);
    await h.close();
  });
});
