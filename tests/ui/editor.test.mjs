// Editor page in Chromium: boot, tools and styles, rendering, drawing, selecting and moving.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { deferred, usePages, reject, waitFor } from "./harness/index.mjs";
import {
  HIT_CASES, activeTool, at, click, drag, image, isDisabled, isGrey, isRed, opaqueRgb, openEditor, ready, saved,
  screenPixel,
} from "./editor-support.mjs";

const pages = usePages();

describe("editor page: boot", () => {
  it("loads its image, title, size and fit, with the rectangle tool and the stage focused", async () => {
    const h = await openEditor(pages, { title: "photo.png — 300 × 200" });
    assert.deepEqual(h.bridge.commands.slice(0, 2).map((c) => c.command), ["editor_info", "editor_image"]);
    assert.equal(await h.page.title(), "photo.png — 300 × 200");
    assert.equal(await h.text("#dims"), "300 × 200 px");
    assert.equal(await h.text("#zoom-label"), "100%");
    assert.equal(await activeTool(h), "rect");
    assert.equal(await isDisabled(h, "#undo"), true);
    assert.equal(await isDisabled(h, "#redo"), true);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), "stage");
    assert.ok(isGrey(await screenPixel(h, 10, 10)));
    assert.equal(await h.text("#hint"), "Drag to draw a rectangle · hold Shift for a square");
    assert.deepEqual(h.problems(), []);
  });

  it("shows the load error and ignores input when the window has no image", async () => {
    const h = await openEditor(pages, { expectReady: false, handlers: { editor_info: reject("image not found") } });
    await waitFor("the toast shown", () => h.page.evaluate(() => document.getElementById("toast").classList.contains("show")));
    assert.equal(await h.text("#toast"), "Couldn't load the image: image not found");
    assert.equal(await h.page.evaluate(() => document.getElementById("toast").classList.contains("error")), true);
    await h.page.keyboard.press("e");
    await h.page.keyboard.press("Control+s");
    await h.page.evaluate(() => window.__bxMenu("save"));
    await h.settle();
    assert.equal(await activeTool(h), null);
    assert.deepEqual(h.bridge.commands.map((c) => c.command), ["editor_info", "editor_show"], "the window is shown");
    await h.bridge.requestClose();
    assert.equal(h.bridge.destroyed, true, "closes without asking");
    assert.equal(await h.page.evaluate(() => document.getElementById("confirm").hidden), true);
  });

  it("lays out only the default tool's style groups while its image is on the way", async () => {
    // The size list's arrow is an image of its own: it is not loaded for a tool without sizes.
    const info = deferred();
    const h = await openEditor(pages, { expectReady: false, handlers: { editor_info: () => info.promise } });
    await waitFor("editor_info asked for", () => h.bridge.callsOf("editor_info").length === 1);
    const shown = () => h.page.evaluate(() =>
      [...document.querySelectorAll(".style-bar .sgroup")].filter((g) => getComputedStyle(g).display !== "none").map((g) => g.id));
    assert.deepEqual(await shown(), ["g-color", "g-width", "g-fill"]);
    info.resolve({ width: 300, height: 200, scale: 1, title: "t" });
    await ready(h);
    await h.page.keyboard.press("t");
    assert.deepEqual(await shown(), ["g-color", "g-fill", "g-size"], "the text tool's");
  });

  it("asks for a large image in bands and shows the window once it has them all", async () => {
    const w = 1200, h0 = 900;  // 4.3 MB, more than one band
    const h = await openEditor(pages, { width: w, height: h0, bytes: image(w, h0, (x, y) => [0, y % 256, y >> 8, 255]) });
    const bands = h.bridge.callsOf("editor_image").map((c) => c.args);
    assert.ok(bands.length > 1, JSON.stringify(bands));
    let y = 0;
    for (const b of bands) {
      assert.equal(b.y, y, "the bands follow each other");
      assert.ok(b.rows > 0 && b.rows * w * 4 <= 1024 * 1024, `a band of ${b.rows} rows`);
      y += b.rows;
    }
    assert.equal(y, h0, "and cover the image");
    const order = h.bridge.commands.map((c) => c.command).filter((c) => c.startsWith("editor_"));
    assert.deepEqual(order.slice(bands.length + 1, bands.length + 2), ["editor_show"], "shown after the last band");
    await h.page.keyboard.press("Control+1");
    const bottom = await h.page.evaluate(([y]) => {
      const c = document.createElement("canvas");
      c.width = 1; c.height = 1;
      const cv = document.getElementById("cv");
      const k = cv.width / 1200;
      c.getContext("2d").drawImage(cv, 5 * k, y * k, 1, 1, 0, 0, 1, 1);
      return [...c.getContext("2d").getImageData(0, 0, 1, 1).data];
    }, [h0 - 2]);
    assert.deepEqual(bottom, [0, (h0 - 2) % 256, (h0 - 2) >> 8, 255], "the last band's rows");
  });

  it("takes bands of opaque pixels as RGB and others as RGBA, to the same picture", async () => {
    const w = 1200, h0 = 900;
    // One half-transparent pixel in row 450 keeps that row's band RGBA; the others come as RGB.
    const px = (x, y) => [x % 256, y % 256, (x + y) % 251, x === 7 && y === 450 ? 128 : 255];
    const bytes = image(w, h0, px);
    const h = await openEditor(pages, { width: w, height: h0, bytes });
    const bands = h.bridge.callsOf("editor_image").map((c) => c.args);
    assert.ok(bands.length > 2 && bands.every((b) => b.rgb === true), JSON.stringify(bands));
    const sizes = bands.map((b) => (opaqueRgb(bytes.subarray(b.y * w * 4, (b.y + b.rows) * w * 4)) ? 3 : 4));
    assert.ok(sizes.includes(3) && sizes.includes(4), `bands of both kinds: ${sizes}`);
    await h.page.keyboard.press("Control+1");
    const probes = [[0, 0], [1199, 0], [640, 333], [8, 450], [1199, 451], [3, 899], [1199, 899]];
    const got = await h.page.evaluate((probes) => {
      const cv = document.getElementById("cv");
      const k = cv.width / 1200;
      const c = document.createElement("canvas");
      c.width = 1; c.height = 1;
      const ctx = c.getContext("2d");
      return probes.map(([x, y]) => {
        ctx.clearRect(0, 0, 1, 1);
        ctx.drawImage(cv, x * k, y * k, 1, 1, 0, 0, 1, 1);
        return [...ctx.getImageData(0, 0, 1, 1).data];
      });
    }, probes);
    assert.deepEqual(got, probes.map(([x, y]) => px(x, y)));
  });

  // The page's own loader, with replies decoded into the buffers it hands out (as the message channel does):
  // once it is done, those buffers hold no memory, whether every band came or one failed.
  for (const failAt of [null, 40]) {
    it(`lets the band buffers go once the image is in${failAt === null ? "" : ", or a band failed"}`, async () => {
      const h = await openEditor(pages);
      const got = await h.page.evaluate(async (failAt) => {
        const { loadBands } = await import("./editor/render.js");
        const w = 50, rows = 4, height = 100, handed = [];
        const fetchRows = async (y, n, into) => {
          handed.push(into);
          if (y === failAt) throw new Error("gone");
          const band = into.subarray(0, w * n * 4);
          for (let i = 0; i < band.length; i += 4) band.set([i / 4 % w, y + (i >> 2) / w, 7, 255], i);
          return band;
        };
        let pixel = null, error = null;
        try {
          const canvas = await loadBands(w, height, rows, fetchRows);
          pixel = [...canvas.getContext("2d").getImageData(3, 97, 1, 1).data];
        } catch (e) {
          error = e.message;
        }
        return { error, pixel, asked: handed.length, kept: handed.map((b) => b.buffer.byteLength).filter((n) => n > 0) };
      }, failAt);
      assert.ok(got.asked > 1, `bands asked: ${got.asked}`);
      assert.deepEqual(got.kept, [], "no band buffer keeps its bytes");
      if (failAt === null) assert.deepEqual([got.error, got.pixel], [null, [3, 97, 7, 255]], "the last band is in");
      else assert.equal(got.error, "gone");
      assert.deepEqual(h.problems(), []);
    });
  }

  // The window's planned size is the page's viewport, or another size its window manager changed.
  for (const planned of [{ width: 1000, height: 700 }, { width: 900, height: 640 }]) {
    it(`draws the picture as the bands arrive, window planned at ${planned.width} × ${planned.height}`, async () => {
      const w = 1200, h0 = 900, viewport = { width: 1000, height: 700 };
      const shown = deferred();
      const h = await openEditor(pages, {
        width: w, height: h0, viewport, expectReady: false,
        bytes: image(w, h0, (x, y) => [x % 256, y % 256, (x * y) % 251, 255]),
        handlers: {
          editor_info: { width: w, height: h0, scale: 1, title: "t", view: planned },
          editor_show: () => shown.promise,
        },
      });
      // What the canvas shows, and how often it has been cleared for a whole redraw since the window showed.
      const seen = () => h.page.evaluate(() => {
        const c = document.getElementById("cv");
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let hash = 2166136261, opaque = 0;
        for (let i = 0; i < d.length; i++) hash = Math.imul(hash ^ d[i], 16777619);
        for (let i = 3; i < d.length; i += 4) opaque += d[i] === 255;
        return { w: c.width, h: c.height, hash, opaque: opaque / (c.width * c.height), redraws: window.__redraws };
      });
      await waitFor("the window asked to show", () => h.bridge.callsOf("editor_show").length === 1);
      const atShow = await seen();
      assert.ok(atShow.opaque > 0.99, `the picture is there before the window shows: ${JSON.stringify(atShow)}`);
      await h.page.evaluate(() => {
        const ctx = document.getElementById("cv").getContext("2d");
        const clear = ctx.clearRect;
        window.__redraws = 0;
        ctx.clearRect = function (...a) { window.__redraws++; return clear.apply(this, a); };
      });
      shown.resolve(null);
      await ready(h);
      const laidOut = await seen();
      const same = planned.width === viewport.width && planned.height === viewport.height;
      if (same) assert.deepEqual(laidOut, { ...atShow, redraws: 0 }, "shown as drawn, without drawing it again");
      else assert.equal(laidOut.redraws, 1, "drawn again for the size the window has");
      // A resize event that changes no size (as the window showing at the planned one) draws nothing again;
      // a timer set after the page's own resize delay runs after it.
      await h.page.evaluate(() => window.dispatchEvent(new Event("resize")));
      await h.page.evaluate(() => new Promise((done) => setTimeout(done, 61)));
      assert.deepEqual(await seen(), laidOut, "the picture left as drawn");
      await h.page.evaluate(() => window.__bxMenu("zoom-fit"));
      await waitFor("a redraw", () => h.page.evaluate((n) => window.__redraws > n, laidOut.redraws));
      const redrawn = await seen();
      assert.deepEqual({ ...redrawn, redraws: 0 }, { ...laidOut, redraws: 0 }, "a redraw gives the same picture");
      assert.deepEqual(h.problems(), []);
    });
  }

  it("lets its image go as the page goes", async () => {
    const h = await openEditor(pages);
    const pixels = () => h.page.evaluate(() => { const c = document.getElementById("cv"); return c.width * c.height; });
    assert.ok(await pixels() > 0);
    await h.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false })));
    assert.equal(await pixels(), 0);
    assert.deepEqual(h.problems(), []);
  });

  it("shows the notice the window was opened with as an error once the image is there", async () => {
    const h = await openEditor(pages, {
      handlers: { editor_info: { width: 300, height: 200, scale: 1, title: "Brevix Editor — 300 × 200",
        notice: "Could not save to /x: no space left on device" } },
    });
    assert.equal(await h.text("#toast"), "Could not save to /x: no space left on device");
    assert.equal(await h.page.evaluate(() => document.getElementById("toast").classList.contains("error")), true);
  });

  it("takes scale 0 as 1 and a plain list of bytes as the image", async () => {
    const bytes = [...image(40, 30, () => [0, 0, 255, 255])];
    const h = await openEditor(pages, { width: 40, height: 30, scale: 0, handlers: { editor_image: bytes } });
    assert.deepEqual(await screenPixel(h, 5, 5), [0, 0, 255, 255]);
    await h.page.keyboard.press("Control+1");
    assert.equal(await h.text("#zoom-label"), "100%");
    const w = await h.page.evaluate(() => document.getElementById("cv").getBoundingClientRect().width);
    assert.equal(w, 40);
  });

  it("shows a plain toast for 1800 ms and an error toast for 4000 ms", async () => {
    const h = await openEditor(pages, { clock: true, handlers: { editor_copy: reject("clipboard: busy") } });
    const shown = () => h.page.evaluate(() => document.getElementById("toast").classList.contains("show"));
    await h.page.click("#save");
    await h.settle();
    assert.equal(await h.text("#toast"), "Saved brevix-1.png");
    await h.advance(1700);
    assert.equal(await shown(), true);
    await h.advance(200);
    assert.equal(await shown(), false);
    await h.page.click("#copy");
    await h.settle();
    assert.equal(await h.text("#toast"), "clipboard: busy");
    await h.advance(3900);
    assert.equal(await shown(), true);
    await h.advance(200);
    assert.equal(await shown(), false);
  });
});

describe("editor page: geometry in the browser", () => {
  it("hit-tests the shared table with the page's own module", async () => {
    const h = await openEditor(pages);
    const got = await h.page.evaluate(async (cases) => {
      const g = await import("./editor/geometry.js");
      return cases.map((c) => g.hitShape(c.shape, c.p, 6 / c.zoom));
    }, HIT_CASES);
    assert.deepEqual(got, HIT_CASES.map((c) => c.hit));
    assert.deepEqual(h.problems(), []);
  });
});

describe("editor page: rendering", () => {
  it("draws an arrow head wider than its shaft, and nothing before its tail", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("a");
    await drag(h, [[50, 100], [250, 100]]);
    const out = await saved(h);
    // Head 10.2 long and 5.61 wide from x 239.8; the shaft is only 3 wide.
    assert.ok(isRed(out.px(242, 103)), `head ${out.px(242, 103)}`);
    assert.ok(isGrey(out.px(242, 108)));
    assert.ok(isRed(out.px(150, 100)));
    assert.ok(isGrey(out.px(150, 103)), "shaft is 3 px wide");
    assert.ok(isGrey(out.px(45, 100)));
    assert.ok(isRed(await screenPixel(h, 242, 103)));
  });

  it("pixelates in uniform cells, also where the box passes the image edge", async () => {
    const bytes = image(300, 200, (x, y) => [x % 256, (y * 3) % 256, (x * y) % 256, 255]);
    const h = await openEditor(pages, { bytes });
    await h.page.keyboard.press("b");
    await drag(h, [[20, 20], [41, 41]]);
    await drag(h, [[280, 50], [330, 80]]);
    const out = await saved(h);
    for (const [bx, by] of [[20, 20], [27, 20], [34, 34]]) {
      const first = out.px(bx, by);
      for (let dy = 0; dy < 7; dy++) {
        for (let dx = 0; dx < 7; dx++) assert.deepEqual(out.px(bx + dx, by + dy), first, `cell ${bx},${by} +${dx},${dy}`);
      }
    }
    assert.notDeepEqual(out.px(20, 20), out.px(27, 20));
    assert.deepEqual(out.px(42, 42), [...bytes.subarray((42 * 300 + 42) * 4, (42 * 300 + 42) * 4 + 4)], "outside the box is untouched");
    // The cell at the right edge holds columns 294..299 and is uniform and opaque: nothing sharp leaks.
    const edge = out.px(294, 56);
    assert.equal(edge[3], 255);
    for (let x = 294; x < 300; x++) assert.deepEqual(out.px(x, 56), edge, `edge column ${x}`);
  });

  it("draws numbered steps with a contrasting number", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("n");
    await click(h, 60, 100);
    await h.page.keyboard.press("Escape");
    await h.page.click('#swatches [data-color="#ffd60a"]');
    await click(h, 160, 100);
    const out = await saved(h);
    const region = (cx, cy, pred) => {
      let n = 0;
      for (let y = cy - 8; y <= cy + 8; y++) for (let x = cx - 6; x <= cx + 6; x++) if (pred(out.px(x, y))) n++;
      return n;
    };
    assert.ok(isRed(out.px(60 + 11, 100)), "circle of radius 14");
    assert.ok(isGrey(out.px(60 + 17, 100)));
    assert.ok(region(60, 100, ([r, g, b]) => r > 230 && g > 230 && b > 230) > 5, "white 1 on red");
    const yellow = out.px(160 + 11, 100);
    assert.ok(yellow[0] > 230 && yellow[1] > 190 && yellow[2] < 60, `yellow ${yellow}`);
    assert.ok(region(160, 100, ([r, g, b]) => r < 60 && g < 60 && b < 60) > 5, "dark 2 on yellow");
  });

  it("keeps the canvas at device resolution and sharp on screen at every pixel ratio", async () => {
    for (const dpr of [1, 1.25, 1.5, 2]) {
      const bytes = image(301, 201, (x) => (x === 100 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
      const h = await openEditor(pages, { width: 301, height: 201, bytes, context: { deviceScaleFactor: dpr } });
      const m = await h.page.evaluate(() => {
        const c = document.getElementById("cv");
        const r = c.getBoundingClientRect();
        const row = [...c.getContext("2d").getImageData(0, 10, c.width, 1).data];
        const white = [];
        for (let x = 0; x < c.width; x++) if (row[x * 4] > 0) white.push([x, row[x * 4]]);
        return { bw: c.width, bh: c.height, left: r.left, top: r.top, cssW: r.width, dpr: window.devicePixelRatio, white };
      });
      assert.equal(m.dpr, dpr);
      assert.equal(m.bw, Math.round(301 * dpr));
      assert.equal(m.bh, Math.round(201 * dpr));
      assert.ok(Math.abs(m.cssW * dpr - m.bw) < 0.05, `css ${m.cssW} × ${dpr} vs ${m.bw}`);
      // The one white column covers whole device pixels at full value in the canvas...
      assert.ok(m.white.length >= 1 && m.white.length <= Math.ceil(dpr), JSON.stringify(m.white));
      for (const [x, v] of m.white) {
        assert.equal(v, 255);
        assert.equal(Math.floor(x / dpr + 1e-9), 100);
      }
      // ...and on screen, where it must not be spread over its neighbours.
      const shot = await h.page.screenshot({ type: "png" });
      const onScreen = await h.page.evaluate(async ([b64, m]) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width; c.height = img.height;
        const ctx = c.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const y = Math.round((m.top + 10) * m.dpr), x0 = Math.floor((m.left + 96) * m.dpr);
        return [...ctx.getImageData(x0, y, Math.ceil(8 * m.dpr), 1).data].filter((_, i) => i % 4 === 0);
      }, [shot.toString("base64"), m]);
      assert.ok(onScreen.every((v) => v === 0 || v === 255), `dpr ${dpr}: ${onScreen}`);
      assert.ok(onScreen.includes(255), `dpr ${dpr}: ${onScreen}`);
      await h.close();
    }
  });
});

describe("editor page: tools and styles", () => {
  it("remembers the tool and its style across a reload", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("p");
    await h.page.click('#swatches [data-color="#0a84ff"]');
    await h.page.click('#g-width [data-width="8"]');
    const stored = await h.page.evaluate(() => [localStorage.getItem("bx-editor-tool"), JSON.parse(localStorage.getItem("bx-editor-styles")).pen]);
    assert.deepEqual(stored, ["pen", { color: "#0a84ff", width: 8 }]);
    await h.page.reload();
    await waitFor("pen after reload", async () => (await activeTool(h)) === "pen");
    assert.equal(await h.page.evaluate(() => document.querySelector('#swatches [aria-checked="true"]').dataset.color), "#0a84ff");
    assert.equal(await h.page.evaluate(() => document.querySelector("#g-width .active").dataset.width), "8");
    await drag(h, [[40, 40], [120, 40]]);
    const px = (await saved(h)).px(80, 43);
    assert.ok(px[2] > 200 && px[0] < 40, `thick blue pen ${px}`);
  });

  it("falls back to defaults, value by value, from bad storage", async () => {
    const h = await openEditor(pages);
    await h.page.evaluate(() => {
      localStorage.setItem("bx-editor-styles", JSON.stringify({ rect: { color: 5, width: -2, fill: "solid" }, counter: { size: "x" } }));
      localStorage.setItem("bx-editor-tool", "crop");
    });
    await h.page.reload();
    await waitFor("rect after reload", async () => (await activeTool(h)) === "rect");
    assert.equal(await h.page.evaluate(() => document.querySelector('#swatches [aria-checked="true"]').dataset.color), "#ff3b30");
    assert.equal(await h.page.evaluate(() => document.querySelector("#g-fill .active").dataset.fill), "solid");
    await h.page.keyboard.press("n");
    await click(h, 100, 100);
    assert.ok(isRed((await saved(h)).px(100 + 12, 100)), "counter of the default size 14");
    assert.deepEqual(h.problems(), []);
  });

  it("shows the style groups the tool or selection needs", async () => {
    const h = await openEditor(pages);
    const shown = () => h.page.evaluate(() =>
      ["g-color", "g-width", "g-fill", "g-size", "g-delete", "g-crop"].filter((id) => !document.getElementById(id).hidden).join(","));
    const cases = [["r", "g-color,g-width,g-fill"], ["a", "g-color,g-width"], ["h", "g-color"], ["t", "g-color,g-fill,g-size"],
      ["n", "g-color,g-size"], ["b", ""], ["v", ""], ["c", "g-crop"]];
    for (const [key, want] of cases) {
      await h.page.keyboard.press(key);
      assert.equal(await shown(), want, key);
    }
    await h.page.keyboard.press("b");
    await drag(h, [[20, 20], [60, 60]]);
    assert.equal(await shown(), "g-delete", "a selected pixelated area only offers Delete");
  });

  it("restyles a selected shape as one step and makes the style the new default", async () => {
    const h = await openEditor(pages);
    await drag(h, [[30, 30], [100, 90]]);
    await h.page.click('#swatches [data-color="#0a84ff"]');
    let out = await saved(h);
    assert.ok(out.px(30, 60)[2] > 200, "the rectangle turned blue");
    await h.page.click("#undo");
    out = await saved(h);
    assert.ok(isRed(out.px(30, 60)), "one undo brings red back");
    await drag(h, [[150, 30], [250, 90]]);
    assert.ok((await saved(h)).px(150, 60)[2] > 200, "the next rectangle is blue");
  });
});

describe("editor page: bars", () => {
  it("keeps every main-bar control on the bar at the window's smallest size", async () => {
    const h = await openEditor(pages, { viewport: { width: 640, height: 400 } });
    const boxes = await h.page.evaluate(() => {
      const bar = document.querySelector("header").getBoundingClientRect();
      return { bar: { right: bar.right, bottom: bar.bottom }, vw: document.documentElement.clientWidth,
        items: [...document.querySelectorAll("header button")].map((b) => {
          const r = b.getBoundingClientRect();
          return { id: b.id || b.dataset.tool, left: r.left, right: r.right, top: r.top, bottom: r.bottom, w: r.width };
        }) };
    });
    assert.equal(boxes.vw, 640);
    for (const b of boxes.items) {
      assert.ok(b.left >= 0 && b.right <= boxes.vw && b.top >= 0 && b.bottom <= boxes.bar.bottom, `${b.id} ${JSON.stringify(b)}`);
      assert.ok(b.w >= 24, `${b.id} is wide enough to press`);
    }
    const byId = Object.fromEntries(boxes.items.map((b) => [b.id, b]));
    assert.ok(byId.copy.right <= byId.save.left && byId.save.right <= byId["save-as"].left, "the output buttons do not overlap");
    assert.equal(await h.text("#save-as"), "Save As…");
  });

  it("draws the size list in the page's own colours", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("t");
    const look = await h.page.evaluate(() => {
      const sel = document.getElementById("size-select");
      const st = getComputedStyle(sel), op = getComputedStyle(sel.options[0]);
      return { appearance: st.appearance, colour: st.color, background: st.backgroundColor,
        option: [op.color, op.backgroundColor], scheme: st.colorScheme };
    });
    const lum = (c) => {
      const [r, g, b] = c.match(/\d+/g).slice(0, 3).map((v) => {
        const x = Number(v) / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    assert.equal(look.appearance, "none");
    assert.equal(look.scheme, "dark", "a list the toolkit draws anyway is dark too");
    assert.ok(contrast(look.colour, look.background) >= 7, JSON.stringify(look));
    assert.ok(contrast(...look.option) >= 7, `options ${look.option}`);
  });
});

describe("editor page: drawing, selecting and moving", () => {
  it("draws a rectangle, drops one too small, and moves one by its outline", async () => {
    const h = await openEditor(pages);
    await drag(h, [[200, 20], [202, 30]]);
    assert.equal(await isDisabled(h, "#undo"), true, "2 × 10 px is dropped");
    await drag(h, [[50, 50], [150, 120]]);
    assert.equal(await isDisabled(h, "#undo"), false);
    assert.ok(isRed(await screenPixel(h, 50, 85)));
    assert.ok(isGrey(await screenPixel(h, 100, 85)), "unfilled");
    await drag(h, [[50, 85], [80, 105]]);
    let out = await saved(h);
    assert.ok(isRed(out.px(80, 125)), "moved by (30, 20)");
    assert.ok(isGrey(out.px(50, 85)));
    await h.page.click("#undo");
    out = await saved(h);
    assert.ok(isRed(out.px(50, 85)), "undo puts it back");
  });

  it("selects with V, resizes by a handle, nudges and deletes with keys", async () => {
    const h = await openEditor(pages);
    await h.page.click('#g-fill [data-fill="solid"]');
    await drag(h, [[50, 50], [100, 100]]);
    await h.page.keyboard.press("v");
    await click(h, 250, 180);
    assert.equal(await h.page.evaluate(() => document.getElementById("g-delete").hidden), true, "a click on nothing deselects");
    await click(h, 75, 75);
    assert.equal(await h.page.evaluate(() => document.getElementById("g-delete").hidden), false);
    await drag(h, [[50, 50], [130, 130]]);
    let out = await saved(h);
    assert.ok(isGrey(out.px(60, 60)) && isRed(out.px(110, 110)), "nw dragged past se flips the box");
    await h.page.keyboard.press("Shift+ArrowRight");
    await h.page.keyboard.press("ArrowDown");
    out = await saved(h);
    assert.ok(isRed(out.px(139, 131)) && isGrey(out.px(101, 110)), "moved 10 right and 1 down");
    await h.page.keyboard.press("Delete");
    out = await saved(h);
    assert.ok(isGrey(out.px(120, 120)));
    await h.page.keyboard.press("Control+z");
    out = await saved(h);
    assert.ok(isRed(out.px(120, 120)), "undo brings the deleted shape back");
  });

  it("numbers steps after the largest one", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("n");
    for (const x of [40, 100, 160]) await click(h, x, 60);
    await h.page.keyboard.press("v");
    await click(h, 100, 60);
    await h.page.keyboard.press("Delete");
    await h.page.keyboard.press("n");
    await click(h, 220, 60);
    const out = await saved(h);
    const ink = (cx) => {
      let n = 0;
      for (let y = 52; y <= 68; y++) for (let x = cx - 7; x <= cx + 7; x++) { const p = out.px(x, y); if (p[1] > 230) n++; }
      return n;
    };
    assert.ok(isGrey(out.px(100, 60)), "2 is gone");
    assert.ok(ink(220) > ink(40) + 3, "the new step is 4, drawn with more ink than 1");
  });

  it("ends a drag cleanly when the pointer is cancelled", async () => {
    const h = await openEditor(pages);
    const a = await at(h, 50, 50), b = await at(h, 150, 120), c = await at(h, 250, 180);
    await h.page.mouse.move(a.x, a.y);
    await h.page.mouse.down();
    await h.page.mouse.move(b.x, b.y, { steps: 4 });
    await h.page.evaluate(() => document.getElementById("cv").dispatchEvent(new PointerEvent("pointercancel", { bubbles: true, pointerId: 1 })));
    await h.page.mouse.move(c.x, c.y, { steps: 4 });
    await h.page.mouse.up();
    const out = await saved(h);
    assert.ok(isRed(out.px(150, 85)), "the rectangle ends where the pointer was");
    assert.ok(isGrey(out.px(250, 150)), "later moves change nothing");
    await h.page.click("#undo");
    assert.equal(await isDisabled(h, "#undo"), true, "one history entry");
    assert.deepEqual(h.problems(), []);
  });
});
