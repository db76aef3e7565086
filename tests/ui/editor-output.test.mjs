// Editor page in Chromium: history, unsaved work, output requests, crop.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject, deferred, waitFor } from "./harness/index.mjs";
import { activeTool, at, click, decoded, drag, image, isDisabled, isGrey, isRed, openEditor, saved } from "./editor-support.mjs";

const pages = usePages();

const confirmShown = (h) => h.page.evaluate(() => !document.getElementById("confirm").hidden);
const toastText = (h) => h.text("#toast");

async function asksOnClose(h) {
  await h.bridge.requestClose();
  const asked = await confirmShown(h);
  if (asked) {
    await h.page.click("#confirm-cancel");
  }
  return asked && !h.bridge.destroyed;
}

describe("editor page: history", () => {
  it("enables undo and redo only within the history", async () => {
    const h = await openEditor(pages);
    const state = async () => [await isDisabled(h, "#undo"), await isDisabled(h, "#redo")];
    const steps = [
      { name: "loaded", run: async () => {}, want: [true, true] },
      { name: "A", run: () => drag(h, [[10, 10], [40, 40]]), want: [false, true] },
      { name: "B", run: () => drag(h, [[60, 10], [90, 40]]), want: [false, true] },
      { name: "C", run: () => drag(h, [[110, 10], [140, 40]]), want: [false, true] },
      { name: "undo", run: () => h.page.click("#undo"), want: [false, false] },
      { name: "undo", run: () => h.page.keyboard.press("Control+z"), want: [false, false] },
      { name: "D drops B and C", run: () => drag(h, [[160, 10], [190, 40]]), want: [false, true] },
      { name: "undo", run: () => h.page.keyboard.press("Control+z"), want: [false, false] },
      { name: "undo", run: () => h.page.keyboard.press("Control+z"), want: [true, false] },
      { name: "undo at the start", run: () => h.page.keyboard.press("Control+z"), want: [true, false] },
      { name: "redo", run: () => h.page.keyboard.press("Control+y"), want: [false, false] },
      { name: "redo", run: () => h.page.keyboard.press("Control+Shift+Z"), want: [false, true] },
      { name: "redo at the end", run: () => h.page.click("#redo", { force: true }), want: [false, true] },
    ];
    for (const s of steps) {
      await s.run();
      assert.deepEqual(await state(), s.want, s.name);
    }
    const out = await saved(h);
    assert.ok(isRed(out.px(10, 25)) && isRed(out.px(160, 25)), "A and D");
    assert.ok(isGrey(out.px(60, 25)) && isGrey(out.px(110, 25)), "not B or C");
  });

  it("counts work as unsaved by the entry that was saved", async () => {
    const cases = [
      { name: "loaded", run: async () => {}, asks: false },
      { name: "one rectangle", run: (h) => drag(h, [[10, 10], [40, 40]]), asks: true },
      { name: "undone again", run: async (h) => { await drag(h, [[10, 10], [40, 40]]); await h.page.keyboard.press("Control+z"); }, asks: false },
      { name: "saved", run: async (h) => { await drag(h, [[10, 10], [40, 40]]); await saved(h); }, asks: false },
      { name: "draw, save, undo, draw again", run: async (h) => {
        await drag(h, [[10, 10], [40, 40]]);
        await drag(h, [[60, 10], [90, 40]]);
        await saved(h);
        await h.page.keyboard.press("Control+z");
        await drag(h, [[110, 10], [140, 40]]);
      }, asks: true },
      { name: "saved then undone to the saved entry and back", run: async (h) => {
        await drag(h, [[10, 10], [40, 40]]);
        await saved(h);
        await h.page.keyboard.press("Control+z");
        await h.page.keyboard.press("Control+y");
      }, asks: false },
      { name: "failed copy", run: async (h) => {
        h.bridge.handle("editor_copy", reject("clipboard: no display"));
        await drag(h, [[10, 10], [40, 40]]);
        await h.page.click("#copy");
        await h.settle();
      }, asks: true },
    ];
    for (const c of cases) {
      const h = await openEditor(pages);
      await c.run(h);
      assert.equal(await asksOnClose(h), c.asks, c.name);
      await h.close();
    }
  });

  it("counts what is drawn while a save runs as unsaved", async () => {
    const h = await openEditor(pages);
    const d = deferred();
    h.bridge.handle("editor_save", () => d.promise);
    await drag(h, [[10, 10], [40, 40]]);
    await h.page.click("#save");
    await h.bridge.waitForCall("editor_save");
    await drag(h, [[60, 10], [90, 40]]);
    d.resolve("Saved a.png");
    await h.settle();
    assert.equal(await toastText(h), "Saved a.png");
    assert.equal(await asksOnClose(h), true);
    const body = decoded(h.bridge.callsOf("editor_save")[0]);
    assert.ok(isRed(body.px(10, 25)) && isGrey(body.px(60, 25)), "the save holds only what was there when it started");
  });

  it("keeps 120 entries and stays unsaved once the loaded state has dropped out", async () => {
    const h = await openEditor(pages);
    await drag(h, [[10, 10], [40, 40]]);
    await h.page.keyboard.press("v");
    await click(h, 25, 10);
    for (let i = 0; i < 124; i++) await h.page.keyboard.press(i % 2 ? "ArrowLeft" : "ArrowRight");
    let undos = 0;
    while (!(await isDisabled(h, "#undo"))) { await h.page.keyboard.press("Control+z"); undos++; }
    assert.equal(undos, 119);
    assert.equal(await asksOnClose(h), true);
  });
});

describe("editor page: output requests", () => {
  it("sends the flattened image as raw RGBA with its size headers", async () => {
    const h = await openEditor(pages, { width: 30, height: 20, bytes: image(30, 20, (x, y) => [x, y, 7, 255]) });
    await h.page.click("#copy");
    const call = await h.bridge.waitForCall("editor_copy");
    await h.settle();
    assert.equal(call.raw, true);
    assert.deepEqual(call.headers, { "x-width": "30", "x-height": "20" });
    assert.equal(call.body.length, 30 * 20 * 4);
    assert.deepEqual(decoded(call).px(17, 11), [17, 11, 7, 255]);
    assert.equal(await toastText(h), "Copied to clipboard");
  });

  // The flattened image is a whole picture's bytes: an idle page may not see the collector for long.
  for (const [name, answer] of [["answered", "Copied to clipboard"], ["failed", reject("clipboard: no display")]]) {
    it(`lets the sent image's bytes go once the request is ${name}`, async () => {
      const h = await openEditor(pages, { width: 30, height: 20, bytes: image(30, 20, (x, y) => [x, y, 7, 255]) });
      h.bridge.handle("editor_copy", answer);
      await h.page.evaluate(() => {
        const api = window.__BREVIX__, send = api.invokeRaw;
        api.invokeRaw = (cmd, bytes, headers) => {
          window.__sentBytes = bytes;
          window.__sentSize = bytes.byteLength;
          return send.call(api, cmd, bytes, headers);
        };
      });
      await h.page.click("#copy");
      await waitFor("the toast", async () => (await toastText(h)) !== "");
      const sent = await h.page.evaluate(() => [window.__sentSize, window.__sentBytes.buffer.byteLength]);
      assert.deepEqual(sent, [30 * 20 * 4, 0]);
      assert.equal(h.bridge.callsOf("editor_copy")[0].body.length, 30 * 20 * 4, "the request had them all");
    });
  }

  it("leaves selection marks out and puts an open text in", async () => {
    const h = await openEditor(pages);
    await h.page.click('#g-fill [data-fill="solid"]');
    await drag(h, [[50, 50], [100, 100]]);
    await h.page.keyboard.press("t");
    await click(h, 150, 150);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    await h.page.keyboard.type("Hi");
    await h.page.keyboard.press("Control+s");
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_save").length, 0, "keys stay in the text box");
    await h.page.click("#save");
    const out = decoded(await h.bridge.waitForCall("editor_save"));
    await h.settle();
    assert.ok(isGrey(out.px(45, 45)), "no selection mark");
    let ink = 0;
    for (let y = 130; y < 170; y++) for (let x = 145; x < 190; x++) if (isRed(out.px(x, y))) ink++;
    assert.ok(ink > 20, `the open text is in the image (${ink} red pixels)`);
    assert.equal(await h.page.evaluate(() => document.getElementById("text-input").hidden), true);
  });

  it("saves as through the chosen path, percent-encoded, and does nothing when cancelled", async () => {
    const h = await openEditor(pages);
    await drag(h, [[10, 10], [40, 40]]);
    await h.page.keyboard.press("Control+Shift+S");
    await h.settle();
    assert.deepEqual(h.bridge.callsOf("editor_pick_path")[0].args, { width: 300, height: 200 });
    assert.equal(h.bridge.callsOf("editor_write").length, 0);
    assert.equal(await asksOnClose(h), true, "a cancelled save as leaves the work unsaved");
    h.bridge.handle("editor_pick_path", "/home/é x/shot (1).png");
    await h.page.click("#save-as");
    const call = await h.bridge.waitForCall("editor_write");
    await h.settle();
    assert.deepEqual(call.headers, { "x-width": "300", "x-height": "200", "x-path": "%2Fhome%2F%C3%A9%20x%2Fshot%20(1).png" });
    assert.equal(await toastText(h), "Saved picked.png");
    assert.equal(await asksOnClose(h), false);
  });

  it("runs one operation at a time and copies at most once per 400 ms", async () => {
    const h = await openEditor(pages, { clock: true });
    const d = deferred();
    h.bridge.handle("editor_copy", () => d.promise);
    await h.page.click("#copy");
    await h.page.click("#save");
    await h.page.keyboard.press("Control+s");
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_save").length, 0, "save is dropped while a copy runs");
    d.resolve("Copied to clipboard");
    await h.settle();
    h.bridge.handle("editor_copy", "Copied to clipboard");
    await h.advance(300);
    await h.page.click("#copy");
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_copy").length, 1, "300 ms after the last copy");
    await h.advance(200);
    await h.page.keyboard.press("Control+c");
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_copy").length, 2, "500 ms after");
    await h.page.evaluate(() => window.__bxMenu("copy"));
    await h.page.evaluate(() => document.execCommand("copy"));
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_copy").length, 2, "menu and copy event share the window");
    await h.advance(500);
    await h.page.evaluate(() => document.execCommand("copy"));
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_copy").length, 3, "the copy event copies the image");
  });

  it("stays usable when preparing the image fails", async () => {
    const h = await openEditor(pages);
    await h.page.evaluate(() => {
      const orig = CanvasRenderingContext2D.prototype.getImageData;
      let once = true;
      CanvasRenderingContext2D.prototype.getImageData = function (...a) {
        if (once) { once = false; throw new Error("canvas too large"); }
        return orig.apply(this, a);
      };
    });
    await h.page.click("#save");
    await h.settle();
    assert.equal(await toastText(h), "canvas too large");
    assert.equal(h.bridge.callsOf("editor_save").length, 0);
    await h.page.click("#save");
    await h.bridge.waitForCall("editor_save");
    await h.settle();
    assert.equal(await toastText(h), "Saved brevix-1.png");
  });
});

describe("editor page: crop", () => {
  const big = { width: 500, height: 400, viewport: { width: 1000, height: 700 } };

  it("crops the image and moves the shapes with it, and undo brings it back", async () => {
    const h = await openEditor(pages, { ...big, bytes: image(500, 400, (x, y) => [x % 256, y % 256, 0, 255]) });
    await h.page.click('#g-fill [data-fill="solid"]');
    await drag(h, [[120, 60], [160, 90]]);
    await h.page.keyboard.press("c");
    assert.equal(await h.text("#crop-size"), "Drag the area to keep");
    assert.equal(await isDisabled(h, "#crop-apply"), true);
    await drag(h, [[100, 50], [400, 250]]);
    assert.equal(await h.text("#crop-size"), "300 × 200 px");
    await h.page.keyboard.press("Enter");
    assert.equal(await toastText(h), "Cropped to 300 × 200");
    assert.equal(await h.text("#dims"), "300 × 200 px");
    assert.equal(await activeTool(h), "select");
    assert.equal(await h.page.evaluate(() => localStorage.getItem("bx-editor-tool")), "select");
    h.img = { w: 300, h: 200 };
    const out = await saved(h);
    assert.deepEqual([out.w, out.h], [300, 200]);
    assert.ok(isRed(out.px(25, 15)) && isRed(out.px(20, 10)), "the rectangle moved from (120, 60) to (20, 10)");
    assert.deepEqual(out.px(5, 5), [105, 55, 0, 255], "pixel for pixel");
    assert.equal(await h.page.title(), "shot.png — 300 × 200");
    assert.equal(h.bridge.title, "shot.png — 300 × 200", "the window's title follows the size");
    const zoomAfterCrop = await h.text("#zoom-label");
    await h.page.keyboard.press("Control+z");
    assert.equal(await h.text("#dims"), "500 × 400 px");
    assert.equal(h.bridge.title, "shot.png — 500 × 400");
    assert.equal(await h.text("#zoom-label"), zoomAfterCrop, "undo keeps the zoom");
    h.img = { w: 500, h: 400 };
    h.bridge.handle("editor_pick_path", null);
    await h.page.keyboard.press("Control+y");
    await h.page.keyboard.press("Control+Shift+S");
    await h.settle();
    assert.deepEqual(h.bridge.callsOf("editor_pick_path")[0].args, { width: 300, height: 200 });
  });

  it("crops a crop and pixelates what the crop shows, not the image's corner", async () => {
    const h = await openEditor(pages, { ...big, bytes: image(500, 400, (x, y) => [x % 256, y % 256, 0, 255]) });
    for (const [from, to] of [[[100, 50], [400, 250]], [[10, 10], [110, 60]]]) {
      await h.page.keyboard.press("c");
      await drag(h, [from, to]);
      await h.page.keyboard.press("Enter");
      h.img = { w: to[0] - from[0], h: to[1] - from[1] };
    }
    assert.equal(await h.text("#dims"), "100 × 50 px");
    await h.page.keyboard.press("b");
    await drag(h, [[0, 0], [40, 40]]);
    const out = await saved(h);
    assert.deepEqual(out.px(60, 45), [170, 105, 0, 255], "pixel for pixel, from (110, 60) on");
    const [r, g] = out.px(2, 2);
    assert.ok(r >= 110 && r < 150 && g >= 60 && g < 100, `pixelated from the crop's own pixels: ${out.px(2, 2)}`);
  });

  it("applies on a double-click only the rectangle its own presses replaced", async () => {
    const cases = [
      { name: "a drag, then a double-click inside it", steps: [[[100, 50], [400, 250]]], crops: "300 × 200" },
      { name: "a usable drag replaced by a thin one", steps: [[[100, 50], [400, 250]], [[10, 10], [11, 60]]], crops: null },
      { name: "a usable drag replaced by a click", steps: [[[100, 50], [400, 250]], [[450, 350]]], crops: null },
    ];
    for (const c of cases) {
      const h = await openEditor(pages, big);
      await h.page.keyboard.press("c");
      for (const points of c.steps) {
        if (points.length > 1) await drag(h, points); else await click(h, ...points[0]);
      }
      await click(h, 200, 150, { clickCount: 2 });
      await h.settle();
      if (c.crops) {
        assert.equal(await toastText(h), `Cropped to ${c.crops}`, c.name);
      } else {
        assert.equal(await h.text("#dims"), "500 × 400 px", c.name);
        assert.equal(await activeTool(h), "crop", c.name);
        assert.equal(await isDisabled(h, "#undo"), true, c.name);
      }
      await h.close();
    }
  });

  it("clamps to the image, keeps a thin rectangle unusable, and cancels", async () => {
    const h = await openEditor(pages, { ...big, viewport: { width: 1100, height: 700 } });
    await h.page.keyboard.press("c");
    await drag(h, [[400, 320], [560, 460]]);
    assert.equal(await h.text("#crop-size"), "100 × 80 px", "the dragged corner stops at the image edge");
    await drag(h, [[10, 10], [11, 60]]);
    assert.equal(await h.text("#crop-size"), "Drag the area to keep");
    assert.equal(await isDisabled(h, "#crop-apply"), true);
    await drag(h, [[10, 10], [60, 60]]);
    await h.page.keyboard.press("Escape");
    assert.equal(await h.text("#crop-size"), "Drag the area to keep");
    assert.equal(await activeTool(h), "crop", "Escape stays in crop mode");
    await drag(h, [[10, 10], [60, 60]]);
    await h.page.click("#crop-cancel");
    assert.equal(await activeTool(h), "select");
    assert.equal(await h.text("#dims"), "500 × 400 px");
  });
});
