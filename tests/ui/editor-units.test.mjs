// Editor modules without a browser: geometry, tools, styles, history, zoom, keys and output helpers.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import * as G from "../../ui/editor/geometry.js";
import {
  finishDraft, hoverCursor, resizeByHandle, shapesFromSnapshot, snapshotShapes, updateDraft,
} from "../../ui/editor/tools.js";
import { controlsModel, defaultStyles, loadStyles, loadTool, persist } from "../../ui/editor/styles.js";
import { History } from "../../ui/editor/history.js";
import { backing, clampZoom, fitZoom, stepZoom, wheelZoom, zoomLabel, MAX_BACKING_SIDE } from "../../ui/editor/view.js";
import { keyAction, menuAction } from "../../ui/editor/keys.js";
import { copyGate, encodePath, rawHeaders } from "../../ui/editor/output.js";
import { bandPixels } from "../../ui/editor/render.js";
import { HIT_CASES } from "./editor-support.mjs";

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

describe("geometry", () => {
  it("hit tests shapes as the table says", () => {
    for (const c of HIT_CASES) {
      assert.equal(G.hitShape(c.shape, c.p, 6 / c.zoom), c.hit, c.name);
    }
  });

  it("finds the top shape and handles within 7 CSS pixels", () => {
    const a = { type: "rect", x: 0, y: 0, w: 50, h: 50, color: "#ff3b30", width: 3, fill: "solid" };
    const b = { type: "rect", x: 20, y: 20, w: 50, h: 50, color: "#ff3b30", width: 3, fill: "solid" };
    assert.equal(G.topShapeAt([a, b], { x: 30, y: 30 }, 6), b);
    assert.equal(G.topShapeAt([a, b], { x: 5, y: 5 }, 6), a);
    assert.equal(G.topShapeAt([a, b], { x: 200, y: 5 }, 6), null);
    assert.equal(G.handleAt(b, { x: 76, y: 76 }, 1)?.id, "se");
    assert.equal(G.handleAt(b, { x: 78, y: 70 }, 1), null);
    assert.equal(G.handleAt(b, { x: 74, y: 74 }, 2), null, "7 CSS px are 3.5 image px at 200 %");
    assert.deepEqual(G.handles({ type: "line", x1: 1, y1: 2, x2: 3, y2: 4 }).map((h) => h.id), ["p1", "p2"]);
    assert.deepEqual(G.handles({ type: "counter", x: 1, y: 2, n: 1, size: 14 }), []);
  });

  it("constrains to squares and 45° steps", () => {
    assert.deepEqual(G.constrain({ x: 0, y: 0 }, { x: 10, y: -4 }, true, "square"), { x: 10, y: -10 });
    assert.deepEqual(G.constrain({ x: 0, y: 0 }, { x: 0, y: 0 }, true, "square"), { x: 0, y: 0 });
    assert.deepEqual(G.constrain({ x: 0, y: 0 }, { x: -3, y: 0 }, true, "square"), { x: -3, y: 3 });
    const q = G.constrain({ x: 0, y: 0 }, { x: 100, y: 30 }, true, "angle");
    close(q.y, 0); close(q.x, Math.hypot(100, 30));
    const d = G.constrain({ x: 0, y: 0 }, { x: 50, y: 40 }, true, "angle");
    close(d.x, d.y);
    assert.deepEqual(G.constrain({ x: 0, y: 0 }, { x: 5, y: 7 }, false, "angle"), { x: 5, y: 7 });
  });

  it("sizes arrow heads", () => {
    const cases = [
      { len: 10, width: 3, unit: 1, head: 6 },
      { len: 100, width: 3, unit: 1, head: 10.2, half: 5.61 },
      { len: 100, width: 3, unit: 2, head: 18 },
    ];
    for (const c of cases) {
      const h = G.arrowHead(c.len, c.width, c.unit);
      close(h.head, c.head);
      if (c.half) close(h.half, c.half);
    }
  });

  it("pixelates on a grid clipped to the image", () => {
    assert.deepEqual(G.blurGrid({ x: 0, y: 0, w: 10, h: 10, cell: 7 }, 100, 100), { x: 0, y: 0, w: 10, h: 10, c: 7, sw: 2, sh: 2 });
    assert.deepEqual(G.blurGrid({ x: -10, y: 5, w: 40, h: 10, cell: 7 }, 100, 100), { x: 0, y: 5, w: 30, h: 10, c: 7, sw: 5, sh: 2 });
    assert.deepEqual(G.blurGrid({ x: 90, y: 90, w: -20, h: 30, cell: 7 }, 100, 100), { x: 70, y: 90, w: 20, h: 10, c: 7, sw: 3, sh: 2 });
    assert.equal(G.blurGrid({ x: 120, y: 0, w: 30, h: 30, cell: 7 }, 100, 100), null);
    assert.equal(G.blurGrid({ x: 0, y: 0, w: 0.4, h: 30, cell: 7 }, 100, 100), null);
    assert.equal(G.blurCell(1), 7);
    assert.equal(G.blurCell(0.5), 4);
    assert.equal(G.blurCell(1.5), 11);
  });

  it("tells light colours and builds rgba texts", () => {
    const light = ["#ff9500", "#ffd60a", "#ffffff"];
    for (const c of ["#ff3b30", "#ff9500", "#ffd60a", "#34c759", "#0a84ff", "#bf5af2", "#1c1c1e", "#ffffff"]) {
      assert.equal(G.isLight(c), light.includes(c), c);
    }
    assert.equal(G.withAlpha("#ff3b30", 0.25), "rgba(255, 59, 48, 0.25)");
  });

  it("measures bounds of every kind", () => {
    G.setMeasurer((text) => text.length * 10);
    assert.deepEqual(G.bounds({ type: "rect", x: 10, y: 10, w: -5, h: 4 }), { x: 5, y: 10, w: 5, h: 4 });
    assert.deepEqual(G.bounds({ type: "arrow", x1: 10, y1: 0, x2: 2, y2: 8 }), { x: 2, y: 0, w: 8, h: 8 });
    assert.deepEqual(G.bounds({ type: "pen", points: [[1, 5], [4, 2], [3, 9]] }), { x: 1, y: 2, w: 3, h: 7 });
    assert.deepEqual(G.bounds({ type: "counter", x: 10, y: 10, n: 1, size: 14 }), { x: -4, y: -4, w: 28, h: 28 });
    assert.deepEqual(G.bounds({ type: "text", x: 0, y: 0, text: "ab\nabcd", size: 20, fill: "none" }), { x: 0, y: 0, w: 40, h: 50 });
    const soft = G.bounds({ type: "text", x: 0, y: 0, text: "ab", size: 20, fill: "soft" });
    assert.deepEqual(soft, { x: -7, y: -7, w: 34, h: 39 });
    assert.equal(G.textMetrics({ text: "", size: 10, fill: "none" }).w, 1);
  });

  it("numbers counters after the largest one", () => {
    const c = (n) => ({ type: "counter", x: 0, y: 0, n, color: "#ff3b30", size: 14 });
    assert.equal(G.nextCounterN([]), 1);
    assert.equal(G.nextCounterN([c(1), c(3)]), 4);
    const s = G.newShape("counter", { x: 5, y: 6 }, { color: "#0a84ff", size: 14 }, 2, [c(1), c(3)]);
    assert.deepEqual(s, { type: "counter", x: 5, y: 6, n: 4, color: "#0a84ff", size: 28 });
  });

  it("works out crop rectangles", () => {
    assert.equal(G.cropLabel({ x: 0, y: 0, w: 1, h: 50 }), "Drag the area to keep");
    assert.equal(G.cropLabel(null), "Drag the area to keep");
    assert.equal(G.cropLabel({ x: 10, y: 10, w: -30.4, h: 20.6 }), "30 × 21 px");
    assert.equal(G.cropUsable({ x: 0, y: 0, w: 1.6, h: 10 }), false);
    assert.deepEqual(G.clampPoint({ x: -5, y: 500 }, 300, 200), { x: 0, y: 200 });
    assert.deepEqual(G.cropApplyRect({ x: 400, y: 250, w: -300.4, h: -200.2 }, 300, 200), { x: 100, y: 50, w: 200, h: 150 });
  });
});

describe("drawing tools", () => {
  it("keeps drafts only above the minimum size", () => {
    const cases = [
      { zoom: 1, shape: { type: "rect", x: 0, y: 0, w: 2, h: 10 }, keep: false },
      { zoom: 1, shape: { type: "rect", x: 0, y: 0, w: 3, h: -3 }, keep: true },
      { zoom: 2, shape: { type: "ellipse", x: 0, y: 0, w: 1.5, h: 1.5 }, keep: true },
      { zoom: 2, shape: { type: "highlight", x: 0, y: 0, w: 1.4, h: 9 }, keep: false },
      { zoom: 1, shape: { type: "line", x1: 0, y1: 0, x2: 5, y2: 0 }, keep: false },
      { zoom: 1, shape: { type: "arrow", x1: 0, y1: 0, x2: 6, y2: 0 }, keep: true },
      { zoom: 1, shape: { type: "pen", points: [[1, 1]] }, keep: true },
    ];
    for (const c of cases) assert.equal(finishDraft({ ...c.shape }, c.zoom), c.keep, JSON.stringify(c));
    const flipped = { type: "rect", x: 10, y: 10, w: -6, h: -4 };
    finishDraft(flipped, 1);
    assert.deepEqual([flipped.x, flipped.y, flipped.w, flipped.h], [4, 6, 6, 4]);
  });

  it("adds pen points 1.5 CSS pixels apart and snaps with Shift", () => {
    const pen = { type: "pen", points: [[0, 0]] };
    updateDraft(pen, { x: 1, y: 0 }, false, 1);
    updateDraft(pen, { x: 1.6, y: 0 }, false, 1);
    assert.equal(pen.points.length, 2);
    updateDraft(pen, { x: 2, y: 0 }, false, 2);
    assert.equal(pen.points.length, 2);
    updateDraft(pen, { x: 2.4, y: 0 }, false, 2);
    assert.equal(pen.points.length, 3);
    const hl = { type: "highlight", x: 0, y: 0, w: 0, h: 0 };
    updateDraft(hl, { x: 40, y: 5 }, true, 1);
    close(hl.h, 0);
    assert.equal(finishDraft(hl, 1), false, "a sideways Shift highlight is flat and dropped");
    const sq = { type: "rect", x: 0, y: 0, w: 0, h: 0 };
    updateDraft(sq, { x: 40, y: -5 }, true, 1);
    assert.deepEqual([sq.w, sq.h], [40, -40]);
  });

  it("resizes by handles around the fixed opposite corner", () => {
    const orig = { type: "rect", x: 10, y: 10, w: 20, h: 20 };
    const s = { ...orig };
    resizeByHandle(s, orig, "nw", { x: 50, y: 45 }, false);
    assert.deepEqual([s.x, s.y, s.w, s.h], [30, 30, 20, 15], "dragged past the corner it flips");
    resizeByHandle(s, orig, "ne", { x: 40, y: 0 }, false);
    assert.deepEqual([s.x, s.y, s.w, s.h], [10, 30, 30, -30]);
    const line = { type: "line", x1: 0, y1: 0, x2: 10, y2: 0 };
    const l = { ...line };
    resizeByHandle(l, line, "p2", { x: 20, y: 21 }, true);
    close(l.x2, l.y2);
  });

  it("picks the hover cursor", () => {
    const r = { type: "rect", x: 10, y: 10, w: 40, h: 40, color: "#ff3b30", width: 3, fill: "none" };
    const cases = [
      { tool: "rect", sel: null, p: { x: 200, y: 200 }, cursor: "crosshair" },
      { tool: "text", sel: null, p: { x: 200, y: 200 }, cursor: "text" },
      { tool: "select", sel: null, p: { x: 200, y: 200 }, cursor: "default" },
      { tool: "select", sel: null, p: { x: 10, y: 30 }, cursor: "pointer" },
      { tool: "rect", sel: r, p: { x: 10, y: 10 }, cursor: "nwse-resize" },
      { tool: "rect", sel: r, p: { x: 50, y: 10 }, cursor: "nesw-resize" },
      { tool: "pen", sel: r, p: { x: 30, y: 10 }, cursor: "move" },
    ];
    for (const c of cases) assert.equal(hoverCursor(c.tool, c.sel, [r], c.p, 1), c.cursor, JSON.stringify(c));
  });
});

describe("styles", () => {
  it("loads stored styles value by value", () => {
    const defaults = defaultStyles();
    const cases = [
      { stored: null, want: defaults },
      { stored: "not json", want: defaults },
      { stored: "null", want: defaults },
      { stored: "[1,2]", want: defaults },
      { stored: '{"rect":{"color":"#34C759"}}', check: (s) => assert.deepEqual(s.rect, { color: "#34c759", width: 3, fill: "none" }) },
      { stored: '{"rect":{"color":7,"width":-1,"fill":"dots"}}', check: (s) => assert.deepEqual(s.rect, defaults.rect) },
      { stored: '{"counter":{"size":0},"text":{"size":"big"}}', check: (s) => { assert.equal(s.counter.size, 14); assert.equal(s.text.size, 20); } },
      { stored: '{"arrow":{"width":5,"glow":true},"nope":{"color":"#000000"}}', check: (s) => {
        assert.deepEqual(s.arrow, { color: "#ff3b30", width: 5, glow: true });
        assert.equal(Object.hasOwn(s, "nope"), false);
      } },
      { stored: '{"pen":"red","line":null}', check: (s) => { assert.deepEqual(s.pen, defaults.pen); assert.deepEqual(s.line, defaults.line); } },
      { stored: '{"rect":{"__proto__":{"x":1}}}', check: (s) => assert.equal(Object.getPrototypeOf(s.rect), Object.prototype) },
    ];
    for (const c of cases) {
      const s = loadStyles(c.stored);
      if (c.want) assert.deepEqual(s, c.want, String(c.stored));
      else c.check(s);
    }
  });

  it("stores tools in order and ignores failed writes", () => {
    const store = new Map();
    persist({ setItem: (k, v) => store.set(k, v) }, defaultStyles(), "pen");
    assert.equal(store.get("bx-editor-tool"), "pen");
    assert.deepEqual(Object.keys(JSON.parse(store.get("bx-editor-styles"))),
      ["rect", "ellipse", "arrow", "line", "pen", "highlight", "text", "counter"]);
    assert.match(store.get("bx-editor-styles"), /^\{"rect":\{"color":"#ff3b30","width":3,"fill":"none"\}/);
    assert.doesNotThrow(() => persist({ setItem: () => { throw new Error("quota"); } }, defaultStyles(), "pen"));
    assert.doesNotThrow(() => persist(null, defaultStyles(), "pen"));
  });

  it("starts with a stored tool unless it is crop or no tool", () => {
    const cases = [["pen", "pen"], ["crop", "rect"], ["nonsense", "rect"], ["toString", "rect"], [null, "rect"], ["select", "select"]];
    for (const [stored, tool] of cases) assert.equal(loadTool(stored), tool, String(stored));
  });

  it("models the style bar", () => {
    const shape = (o) => ({ kind: o.type, obj: o, isShape: true });
    const tool = (kind, o) => ({ kind, obj: o, isShape: false });
    const st = defaultStyles();
    const groups = (m) => Object.entries(m.groups).filter(([, v]) => v).map(([k]) => k).join(",");
    const cases = [
      { name: "blur tool", args: { target: null }, groups: "" },
      { name: "crop tool", args: { cropping: true, target: null }, groups: "crop" },
      { name: "rect tool", args: { target: tool("rect", st.rect) }, groups: "color,width,fill" },
      { name: "arrow tool", args: { target: tool("arrow", st.arrow) }, groups: "color,width" },
      { name: "highlight tool", args: { target: tool("highlight", st.highlight) }, groups: "color" },
      { name: "text tool", args: { target: tool("text", st.text) }, groups: "color,fill,size" },
      { name: "counter tool", args: { target: tool("counter", st.counter) }, groups: "color,size" },
      { name: "selected blur", args: { target: shape({ type: "blur", x: 0, y: 0, w: 5, h: 5, cell: 7 }), selected: {} }, groups: "delete" },
    ];
    for (const c of cases) assert.equal(groups(controlsModel({ unit: 1, ...c.args })), c.groups, c.name);

    const thick = controlsModel({ target: shape({ type: "rect", color: "#0A84FF", width: 10, fill: "soft" }), selected: {}, unit: 2 });
    assert.equal(thick.width, 5);
    assert.equal(thick.swatch, "#0a84ff");
    assert.equal(thick.custom, false);
    assert.equal(thick.fill, "soft");
    assert.equal(controlsModel({ target: tool("rect", { color: "#123456", width: 4, fill: "none" }), unit: 1 }).width, 3, "a tie lights the earlier width");
    const custom = controlsModel({ target: tool("rect", { color: "#123456", width: 4, fill: "none" }), unit: 1 });
    assert.deepEqual([custom.swatch, custom.custom, custom.picker], [null, true, "#123456"]);
    const blank = controlsModel({ target: shape({ type: "rect", width: 3, fill: "none" }), selected: {}, unit: 1 });
    assert.deepEqual([blank.picker, blank.custom], ["#ff3b30", false]);
    const text22 = controlsModel({ target: tool("text", { color: "#ff3b30", fill: "none", size: 22 }), unit: 1 });
    assert.deepEqual(text22.sizes, [12, 14, 16, 20, 22, 24, 32, 40, 56]);
    assert.equal(text22.size, 22);
  });
});

describe("history", () => {
  const e = (name) => ({ name });

  it("undoes and redoes within its bounds", () => {
    const h = new History(120);
    const cases = [
      { step: () => h.reset(e("load")), hi: 0, undo: false, redo: false, dirty: false },
      { step: () => h.commit(e("A")), hi: 1, undo: true, redo: false, dirty: true },
      { step: () => h.undo(), hi: 0, undo: false, redo: true, dirty: false },
      { step: () => h.undo(), hi: 0, undo: false, redo: true, dirty: false },
      { step: () => h.redo(), hi: 1, undo: true, redo: false, dirty: true },
      { step: () => h.redo(), hi: 1, undo: true, redo: false, dirty: true },
      { step: () => { h.commit(e("B")); h.commit(e("C")); h.undo(); h.undo(); h.commit(e("D")); }, hi: 2, undo: true, redo: false, dirty: true },
    ];
    for (const [i, c] of cases.entries()) {
      c.step();
      assert.deepEqual([h.hi, h.canUndo, h.canRedo, h.dirty], [c.hi, c.undo, c.redo, c.dirty], `step ${i}`);
    }
    assert.deepEqual(h.entries.map((x) => x.name), ["load", "A", "D"]);
  });

  it("counts unsaved by the saved entry, not its position", () => {
    const h = new History(120);
    h.reset(e("load"));
    h.commit(e("A"));
    const b = h.commit(e("B"));
    h.markSaved(b);
    assert.equal(h.dirty, false);
    h.undo();
    h.commit(e("C"));
    assert.equal(h.hi, 2);
    assert.equal(h.dirty, true, "draw, save, undo, draw again is unsaved");
  });

  it("shares a shape's copy between entries until the shape changes, and never changes a copy", () => {
    const rect = { type: "rect", x: 1, y: 2, w: 30, h: 40, color: "#ff3b30", width: 3, fill: "none" };
    const pen = { type: "pen", points: [[1, 1], [5, 5]], color: "#ff3b30", width: 3 };
    const text = { type: "text", x: 9, y: 9, text: "hi", color: "#ff3b30", size: 20, fill: "none" };
    const live = [rect, pen, text];
    const first = snapshotShapes(live);
    const kept = structuredClone(first);
    assert.deepEqual(first, live);
    assert.ok(first.every((c, i) => c !== live[i]), "copies, not the shapes themselves");
    // Each step changes the live shapes; `fresh` names the ones whose copy must be new.
    const cases = [
      { name: "nothing changed", step: () => {}, fresh: [] },
      { name: "a shape added", step: () => live.push({ ...rect, x: 50 }), fresh: [3] },
      { name: "moved", step: () => { rect.x += 2; }, fresh: [0] },
      { name: "moved back", step: () => { rect.x -= 2; }, fresh: [0] },
      { name: "a pen point moved", step: () => { pen.points[1][0] = 6; }, fresh: [1] },
      { name: "a pen point added", step: () => pen.points.push([7, 7]), fresh: [1] },
      { name: "a field added", step: () => { text.extra = 1; }, fresh: [2] },
      { name: "a field gone", step: () => { delete text.extra; }, fresh: [2] },
      { name: "restyled", step: () => { live[3].color = "#0a84ff"; }, fresh: [3] },
      { name: "one deleted", step: () => live.splice(1, 1), fresh: [] },
    ];
    let prev = first;
    for (const c of cases) {
      c.step();
      const snap = snapshotShapes(live);
      assert.deepEqual(snap, live, c.name);
      const shared = snap.map((copy) => prev.includes(copy));
      assert.deepEqual(shared, live.map((_, i) => !c.fresh.includes(i)), c.name);
      prev = snap;
    }
    assert.deepEqual(first, kept, "the first entry's copies are as taken");
  });

  it("gives shapes to edit that share their entry's copies until they change", () => {
    const entry = snapshotShapes([
      { type: "rect", x: 1, y: 2, w: 3, h: 4, color: "#ff3b30", width: 3, fill: "none" },
      { type: "pen", points: [[1, 1], [2, 2]], color: "#ff3b30", width: 3 },
    ]);
    const kept = structuredClone(entry);
    const live = shapesFromSnapshot(entry);
    assert.deepEqual(live, entry);
    assert.ok(live.every((s, i) => s !== entry[i]) && live[1].points !== entry[1].points, "shapes of their own");
    assert.deepEqual(snapshotShapes(live).map((c, i) => c === entry[i]), [true, true]);
    live[0].x = 10;
    live[1].points[0][1] = 9;
    const next = snapshotShapes(live);
    assert.deepEqual(next.map((c, i) => c === entry[i]), [false, false]);
    assert.deepEqual(next, live);
    assert.deepEqual(entry, kept, "the entry's copies are as taken");
  });

  it("keeps at most 120 entries", () => {
    const h = new History(120);
    h.reset(e("load"));
    for (let i = 0; i < 125; i++) h.commit(e(i));
    assert.equal(h.entries.length, 120);
    assert.equal(h.entries[0].name, 5);
    assert.equal(h.savedAt, -1);
    assert.equal(h.dirty, true);
    let undos = 0;
    while (h.undo()) undos++;
    assert.equal(undos, 119);
    assert.equal(h.dirty, true);
  });
});

describe("zoom", () => {
  it("fits without enlarging", () => {
    close(fitZoom(1148, 748, 4000, 3000, 1), 700 / 3000);
    assert.equal(zoomLabel(fitZoom(1148, 748, 4000, 3000, 1), 1), "23%");
    assert.equal(fitZoom(2000, 2000, 100, 100, 1), 1);
    assert.equal(fitZoom(2000, 2000, 100, 100, 2), 0.5);
    assert.equal(fitZoom(50, 50, 1000, 1000, 1), 0.1, "the free area is at least 100 px");
  });

  it("steps through the levels", () => {
    const cases = [
      { zoom: 0.9, unit: 1, dir: 1, to: 1 }, { zoom: 0.9, unit: 1, dir: -1, to: 0.75 },
      { zoom: 1 / 3, unit: 1, dir: 1, to: 0.5 }, { zoom: 1 / 3, unit: 1, dir: -1, to: 0.33 },
      { zoom: 0.1, unit: 1, dir: -1, to: null }, { zoom: 8, unit: 1, dir: 1, to: null },
      { zoom: 0.5, unit: 2, dir: 1, to: 1.25 / 2 }, { zoom: 1 / 1.5, unit: 1.5, dir: -1, to: 0.75 / 1.5 },
    ];
    for (const c of cases) assert.equal(stepZoom(c.zoom, c.unit, c.dir), c.to, JSON.stringify(c));
  });

  it("clamps, wheels and labels", () => {
    assert.equal(clampZoom(0.01, 1), 0.05);
    assert.equal(clampZoom(20, 2), 4);
    close(wheelZoom(1, 100), 0.7788007830714049);
    close(wheelZoom(1, -100), 1.2840254166877414);
    assert.equal(zoomLabel(1 / 1.5, 1.5), "100%");
  });

  it("sizes the backing store to device pixels, capped", () => {
    const cases = [
      { img: [300, 200], zoom: 1, dpr: 1, bw: 300, bh: 200 },
      { img: [300, 200], zoom: 1, dpr: 2, bw: 600, bh: 400 },
      { img: [301, 201], zoom: 1, dpr: 1.5, bw: 452, bh: 302 },
      { img: [10, 10], zoom: 0.05, dpr: 1, bw: 1, bh: 1 },
    ];
    for (const c of cases) {
      const b = backing(c.img[0], c.img[1], c.zoom, c.dpr);
      assert.deepEqual([b.bw, b.bh], [c.bw, c.bh], JSON.stringify(c));
      close(b.k, c.zoom * c.dpr);
    }
    const big = backing(3840, 2160, 8, 1);
    assert.ok(big.bw <= MAX_BACKING_SIDE && big.bw * big.bh <= 64 * 1024 * 1024, `${big.bw}×${big.bh}`);
    close(big.k, big.bw / 3840, 1e-3);
    assert.deepEqual([big.cssW, big.cssH], [30720, 17280]);
  });
});

describe("keys and menu", () => {
  const ctx = { editing: false, loaded: true, confirmOpen: false, mac: false, tool: "rect", hasDraft: false, hasCrop: false, hasSelection: false, unit: 1 };
  const k = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });

  it("maps keys to actions", () => {
    const cases = [
      [k("z", { ctrlKey: true }), {}, "undo", true],
      [k("Z", { ctrlKey: true, shiftKey: true }), {}, "redo", true],
      [k("y", { ctrlKey: true }), {}, "redo", true],
      [k("Y", { ctrlKey: true, shiftKey: true }), {}, "redo", true],
      [k("c", { ctrlKey: true }), {}, "copy", true],
      [k("s", { ctrlKey: true }), {}, "save", true],
      [k("S", { ctrlKey: true, shiftKey: true }), {}, "save-as", true],
      [k("=", { ctrlKey: true }), {}, "zoom-in", true],
      [k("+", { ctrlKey: true, shiftKey: true }), {}, "zoom-in", true],
      [k("-", { ctrlKey: true }), {}, "zoom-out", true],
      [k("0", { ctrlKey: true }), {}, "zoom-fit", true],
      [k("1", { ctrlKey: true }), {}, "zoom-100", true],
      [k("w", { ctrlKey: true }), {}, "close", true],
      [k("a", { ctrlKey: true }), {}, null],
      [k("r", { altKey: true }), {}, null],
      [k("r"), {}, "tool", true],
      [k("R"), {}, "tool", true],
      [k("R", { shiftKey: true }), {}, null],
      [k("c"), {}, "tool", true],
      [k("Escape"), { hasDraft: true, tool: "crop", hasCrop: true, hasSelection: true }, "drop-draft", false],
      [k("Escape"), { tool: "crop", hasCrop: true, hasSelection: true }, "cancel-crop", false],
      [k("Escape"), { hasSelection: true }, "deselect", false],
      [k("Escape"), {}, null],
      [k("Enter"), { tool: "crop" }, "apply-crop", true],
      [k("Enter"), {}, null],
      [k("Delete"), { hasSelection: true }, "delete", true],
      [k("Backspace"), { hasSelection: true }, "delete", true],
      [k("Backspace"), {}, null],
      [k("ArrowLeft"), {}, null],
      [k("r"), { editing: true }, null],
      [k("z", { ctrlKey: true }), { loaded: false }, null],
      [k("z", { ctrlKey: true }), { confirmOpen: true }, null],
    ];
    for (const [e, c, action, prevent] of cases) {
      const a = keyAction(e, { ...ctx, ...c });
      assert.equal(a?.action ?? null, action, `${JSON.stringify(e)} ${JSON.stringify(c)}`);
      if (action) assert.equal(a.prevent, prevent, e.key);
    }
    assert.equal(keyAction(k("R"), ctx).tool, "rect");
    assert.equal(keyAction(k("c"), ctx).tool, "crop");
    assert.deepEqual(keyAction(k("ArrowLeft", { shiftKey: true }), { ...ctx, hasSelection: true, unit: 2 }), { action: "nudge", dx: -20, dy: 0, prevent: true });
    const up = keyAction(k("ArrowUp"), { ...ctx, hasSelection: true, unit: 1.5 });
    assert.deepEqual([up.dx, up.dy], [0, -1.5]);
  });

  it("routes menu actions", () => {
    const cases = [
      ["zoom-100", {}, { action: "zoom-100" }],
      ["save-as", {}, { action: "save-as" }],
      ["nonsense", {}, null],
      ["toString", {}, null],
      ["copy", { editing: true }, { native: "copy" }],
      ["undo", { editing: true }, { native: "undo" }],
      ["save", { editing: true }, null],
      ["copy", { confirmOpen: true }, null],
      ["copy", { loaded: false }, null],
    ];
    for (const [name, c, want] of cases) assert.deepEqual(menuAction(name, { ...ctx, ...c }), want, `${name} ${JSON.stringify(c)}`);
  });
});

describe("output helpers", () => {
  it("percent-encodes paths as UTF-8", () => {
    const cases = [
      ["/home/a b/shot.png", "%2Fhome%2Fa%20b%2Fshot.png"],
      ["/tmp/é.png", "%2Ftmp%2F%C3%A9.png"],
      ["!'()*~-_.", "!'()*~-_."],
      ["100%#?.png", "100%25%23%3F.png"],
      ["😀", "%F0%9F%98%80"],
    ];
    for (const [p, want] of cases) assert.equal(encodePath(p), want);
    assert.deepEqual(rawHeaders(300, 200, { "x-path": "a" }), { "x-width": "300", "x-height": "200", "x-path": "a" });
  });

  it("lets copies through 400 ms apart", () => {
    let t = 1000;
    const allow = copyGate(400, () => t);
    assert.equal(allow(), true);
    t += 300;
    assert.equal(allow(), false);
    t += 200;
    assert.equal(allow(), true, "500 ms after the first let-through");
    t = 0;
    assert.equal(copyGate(400, () => t)(), true, "a copy at time zero passes");
  });
});

describe("image bands", () => {
  // Two pixels: (1, 2, 3) and (250, 251, 252), opaque.
  const rgba = [1, 2, 3, 255, 250, 251, 252, 255];
  const rgb = [1, 2, 3, 250, 251, 252];
  const inBuffer = (bytes, size, offset = 0) => {
    const b = new Uint8Array(size);
    b.set(bytes, offset);
    return b.subarray(offset, offset + bytes.length);
  };
  const cases = [
    { name: "RGBA as it came", reply: () => new Uint8Array(rgba).buffer, inPlace: false },
    { name: "RGB at the start of a band's buffer, widened there", reply: () => inBuffer(rgb, 8), inPlace: true },
    { name: "RGB in a buffer of its own size", reply: () => new Uint8Array(rgb).buffer, inPlace: false },
    { name: "RGB further into a buffer", reply: () => inBuffer(rgb, 16, 4), inPlace: false },
    { name: "RGB as a list of bytes", reply: () => [...rgb], inPlace: false },
  ];
  for (const c of cases) {
    it(`reads ${c.name}`, () => {
      const reply = c.reply();
      const out = bandPixels(reply, 2);
      assert.ok(out instanceof Uint8ClampedArray);
      assert.deepEqual([...out], rgba);
      const buffer = reply instanceof ArrayBuffer ? reply : reply.buffer;
      assert.equal(out.buffer === buffer, c.inPlace || c.name.startsWith("RGBA"));
    });
  }
});
