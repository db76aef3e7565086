// Editor page: page state and wiring of the DOM to the editor modules.
import {
  COLORS, COPY_GAP_MS, HISTORY_CAP, IMAGE_BAND_BYTES, RESIZE_DELAY_MS, STORE_STYLES, STORE_TOOL, TOAST_ERROR_MS,
  TOAST_MS, isToolName, toolByName,
} from "./editor/consts.js";
import {
  clampPoint, cropApplyRect, cropLabel, cropUsable, handleAt, hitShape, inkOn, newShape, setMeasurer,
  textMetrics, topShapeAt, translate,
} from "./editor/geometry.js";
import {
  cloneShape, finishDraft, hoverCursor, normalizeBox, resizeByHandle, shapesFromSnapshot, snapshotShapes, updateDraft,
} from "./editor/tools.js";
import { controlsModel, loadStyles, loadTool, persist, readStorage } from "./editor/styles.js";
import { History } from "./editor/history.js";
import { backing, clampZoom, editorTitle, fitZoom, stepZoom, wheelZoom, zoomLabel } from "./editor/view.js";
import { baseOf, cropBase, drawBaseRows, flatten, loadBands, releaseBuffer, render } from "./editor/render.js";
import { keyAction, menuAction } from "./editor/keys.js";
import { copyGate, encodePath, rawHeaders } from "./editor/output.js";
import {
  destroyWindow, errorText, invoke, invokeBytes, invokeRaw, onCloseRequested, requestClose, setWindowTitle,
} from "./editor/bridge.js";

const $ = (id) => document.getElementById(id);
const el = {
  stage: $("stage"), wrap: $("wrap"), cv: $("cv"), text: $("text-input"), toast: $("toast"),
  undo: $("undo"), redo: $("redo"), copy: $("copy"), save: $("save"), saveAs: $("save-as"),
  swatches: $("swatches"), colorInput: $("color-input"), sizeSelect: $("size-select"), del: $("delete"),
  cropSize: $("crop-size"), cropApply: $("crop-apply"), cropCancel: $("crop-cancel"),
  dims: $("dims"), hint: $("hint"), zoomIn: $("zoom-in"), zoomOut: $("zoom-out"), zoomLabel: $("zoom-label"),
  styleBar: document.querySelector(".style-bar"),
  confirm: $("confirm"), confirmCancel: $("confirm-cancel"), confirmCopy: $("confirm-copy"), confirmClose: $("confirm-close"),
  groups: {
    color: $("g-color"), width: $("g-width"), fill: $("g-fill"), size: $("g-size"), delete: $("g-delete"), crop: $("g-crop"),
  },
};
const toolButtons = [...document.querySelectorAll("#tools .tool")];
const widthButtons = [...document.querySelectorAll("#g-width [data-width]")];
const fillButtons = [...document.querySelectorAll("#g-fill [data-fill]")];
const MAC = /Mac/i.test(navigator.platform || "");

// Page state.
let info = null;
let unit = 1;
let base = null;
let shapes = [];
const history = new History(HISTORY_CAP);
let tool = "rect";
let selected = null;
let draft = null;
let drag = null;
let crop = null;
// The rectangles replaced by the last two crop presses: a double-click's own presses replace the rectangle it
// is meant to apply.
let cropReplaced = [null, null];
let editingText = null;
let zoom = 1;
let drawScale = 1;
let busy = false;
let confirmOpen = false;
let confirmCopying = false;
const copyAllowed = copyGate(COPY_GAP_MS, () => Date.now());

const storage = (() => { try { return window.localStorage; } catch { return null; } })();
const styles = loadStyles(readStorage(storage, STORE_STYLES));

const measureCtx = document.createElement("canvas").getContext("2d");
setMeasurer((text, font) => { measureCtx.font = font; return measureCtx.measureText(text).width; });

const dpr = () => window.devicePixelRatio || 1;
const tol = () => 6 / zoom;
const focusStage = () => el.stage.focus({ preventScroll: true });
const dirty = () => !!base && history.dirty;

// The window's title names the image's current size, after a crop and its undo too.
let shownTitle = "";
function showTitle() {
  const title = editorTitle(info.title, info.width, info.height, base.width, base.height);
  if (title === shownTitle) return;
  const first = !shownTitle;
  shownTitle = title;
  document.title = title;
  // The window was built with the loaded size's title.
  if (!first || title !== info.title) Promise.resolve().then(() => setWindowTitle(title)).catch(() => {});
}

// Toast.
let toastTimer = 0;
function toast(message, isError = false) {
  el.toast.textContent = message;
  el.toast.classList.toggle("error", !!isError);
  el.toast.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.toast.classList.remove("show"), isError ? TOAST_ERROR_MS : TOAST_MS);
}

// Drawing and layout.
// The canvas's size and scale when it was drawn while the image arrived, for the window's planned size
// (see `planLayout`): it already shows what a redraw would until the first layout, which keeps it at that
// very size.
let predrawn = null;

function redraw() {
  if (predrawn) return;
  render(el.cv, {
    base, shapes, draft, crop, selected, editing: editingText ? editingText.shape : null, zoom, k: drawScale, unit,
  });
}

// Sizes the canvas for an image of w × h at the current zoom; answers its backing store's size and scale.
function sizeCanvas(w, h) {
  const r = dpr();
  const b = backing(w, h, zoom, r);
  // Uncapped, the CSS box is exactly the backing store over the pixel ratio, so one canvas pixel is one device pixel.
  const uncapped = Math.abs(b.k - zoom * r) < 1e-12;
  const cssW = uncapped ? b.bw / r : b.cssW, cssH = uncapped ? b.bh / r : b.cssH;
  el.cv.style.width = `${cssW}px`;
  el.cv.style.height = `${cssH}px`;
  el.wrap.style.width = `${cssW}px`;
  if (el.cv.width !== b.bw) el.cv.width = b.bw;
  if (el.cv.height !== b.bh) el.cv.height = b.bh;
  drawScale = b.k;
  return b;
}

const canvasKey = (b) => `${b.bw}×${b.bh}×${b.k}`;

// What the last layout was for: the stage's size and the canvas's.
let laidOutFor = "";
const layoutFor = () =>
  `${el.stage.clientWidth}×${el.stage.clientHeight}/${canvasKey(backing(base.width, base.height, zoom, dpr()))}`;

function layout() {
  if (!base) return;
  const b = sizeCanvas(base.width, base.height);
  const kept = predrawn === canvasKey(b);
  predrawn = null;
  el.zoomLabel.textContent = zoomLabel(zoom, unit);
  el.dims.textContent = `${base.width} × ${base.height} px`;
  showTitle();
  laidOutFor = layoutFor();
  if (editingText) positionTextInput();
  if (!kept) redraw();
}

const currentFit = () => fitZoom(el.stage.clientWidth, el.stage.clientHeight, base.width, base.height, unit);

// While the window is hidden its page has no size: the image is laid out for the window's planned inner
// size (`info.view`) less the bars, and its rows are drawn as they arrive, so that the picture is ready
// when the window shows at that size. Answers the loader's `filled`, or null without a plan.
function planLayout() {
  const v = info.view;
  if (!(v?.width > 0 && v?.height > 0)) return null;
  const bars = [...document.body.children].filter((n) => n.classList.contains("bar"));
  const stageH = v.height - bars.reduce((sum, n) => sum + n.offsetHeight, 0);
  zoom = fitZoom(v.width, stageH, info.width, info.height, unit);
  const b = sizeCanvas(info.width, info.height);
  predrawn = canvasKey(b);
  let drawn = 0;
  return (src, rows) => { drawn = drawBaseRows(el.cv, src, b.k, drawn, rows); };
}

// A failed load leaves no part of the picture behind.
function unplan() {
  predrawn = null;
  el.cv.removeAttribute("width");
  el.cv.removeAttribute("height");
  el.cv.style.width = el.cv.style.height = el.wrap.style.width = "";
}

function setZoom(z, anchor) {
  z = clampZoom(z, unit);
  const sr = el.stage.getBoundingClientRect();
  const a = anchor || { x: sr.left + sr.width / 2, y: sr.top + sr.height / 2 };
  const r = el.cv.getBoundingClientRect();
  const ix = (a.x - r.left) / zoom, iy = (a.y - r.top) / zoom;
  zoom = z;
  layout();
  const r2 = el.cv.getBoundingClientRect();
  el.stage.scrollLeft += r2.left + ix * zoom - a.x;
  el.stage.scrollTop += r2.top + iy * zoom - a.y;
}

function zoomStep(dir) {
  const z = stepZoom(zoom, unit, dir);
  if (z !== null) setZoom(z);
}

function fitDirect() {
  zoom = currentFit();
  layout();
}

// Tools and styles.
function setTool(name) {
  if (!isToolName(name)) return;
  if (editingText) finishText(true);
  if (tool === "crop" && name !== "crop") cancelCrop();
  tool = name;
  if (name !== "select") selected = null;
  for (const b of toolButtons) b.setAttribute("aria-checked", String(b.dataset.tool === name));
  const t = toolByName(name);
  el.cv.style.cursor = t.cursor;
  el.hint.textContent = t.hint;
  persist(storage, styles, tool);
  updateControls();
  redraw();
}

function styleTarget() {
  if (selected) return { kind: selected.type, obj: selected, isShape: true };
  if (Object.hasOwn(styles, tool)) return { kind: tool, obj: styles[tool], isShape: false };
  return null;
}

function updateControls() {
  const target = styleTarget();
  const m = controlsModel({ cropping: tool === "crop", target, selected, unit });
  for (const [k, g] of Object.entries(el.groups)) g.hidden = !m.groups[k];
  if (m.groups.crop) updateCropBar();
  if (!target) return;
  for (const b of el.swatches.children) b.setAttribute("aria-checked", String(b.dataset.color === m.swatch));
  el.colorInput.value = m.picker;
  el.colorInput.parentElement.classList.toggle("active", m.custom);
  for (const b of widthButtons) b.classList.toggle("active", Number(b.dataset.width) === m.width);
  for (const b of fillButtons) b.classList.toggle("active", b.dataset.fill === m.fill);
  if (m.sizes) {
    el.sizeSelect.replaceChildren(...m.sizes.map((n) => new Option(String(n), String(n))));
    el.sizeSelect.value = String(m.size);
  }
}

// Style values are in points; a shape holds them in image pixels, and only the fields its kind has.
function patchShape(s, patch) {
  if ("color" in patch) s.color = patch.color;
  if ("fill" in patch && "fill" in s) s.fill = patch.fill;
  if ("width" in patch && "width" in s) s.width = patch.width * unit;
  if ("size" in patch && "size" in s) s.size = patch.size * unit;
}

function applyStyle(patch) {
  const t = styleTarget();
  if (!t) return;
  if (Object.hasOwn(styles, t.kind)) Object.assign(styles[t.kind], patch);
  if (t.isShape) {
    patchShape(t.obj, patch);
    commit();
  }
  if (editingText) {
    patchShape(editingText.shape, patch);
    positionTextInput();
  }
  persist(storage, styles, tool);
  updateControls();
  redraw();
}

// History.
function updateHistoryButtons() {
  el.undo.disabled = !history.canUndo;
  el.redo.disabled = !history.canRedo;
}

function commit() {
  history.commit({ base, shapes: snapshotShapes(shapes) });
  updateHistoryButtons();
}

function restore(entry) {
  const sizeChanged = entry.base.width !== base.width || entry.base.height !== base.height;
  base = entry.base;
  shapes = shapesFromSnapshot(entry.shapes);
  selected = null;
  crop = null;
  cropReplaced = [null, null];
  updateControls();
  updateHistoryButtons();
  if (sizeChanged) layout(); else redraw();
}

function undo() {
  if (editingText) { finishText(false); return; }
  const e = history.undo();
  if (e) restore(e);
}

function redo() {
  if (editingText) { finishText(false); return; }
  const e = history.redo();
  if (e) restore(e);
}

function deleteSelected() {
  if (!selected) return;
  shapes = shapes.filter((s) => s !== selected);
  selected = null;
  commit();
  updateControls();
  redraw();
}

function nudge(dx, dy) {
  if (!selected) return;
  translate(selected, dx, dy);
  commit();
  redraw();
}

// Text editing.
function positionTextInput() {
  const s = editingText.shape;
  const box = el.text;
  s.text = box.value;
  const S = s.size * zoom;
  box.style.left = `${s.x * zoom - 2}px`;
  box.style.top = `${s.y * zoom - 1}px`;
  box.style.fontSize = `${S}px`;
  box.style.color = s.fill === "solid" ? inkOn(s.color) : s.color;
  box.style.background = s.fill === "solid" ? s.color : s.fill === "soft" ? "rgba(255,255,255,0.94)" : "rgba(255,255,255,0.04)";
  const m = textMetrics({ ...s, text: s.text === "" ? " " : s.text });
  box.style.width = `${Math.max(40, m.w * zoom + 0.8 * S)}px`;
  box.style.height = `${m.h * zoom + 2}px`;
}

function startText(shape, isNew) {
  editingText = { shape, isNew, orig: isNew ? null : cloneShape(shape) };
  selected = null;
  el.text.value = shape.text;
  el.text.hidden = false;
  positionTextInput();
  updateControls();
  redraw();
  requestAnimationFrame(() => {
    if (!editingText || editingText.shape !== shape) return;
    el.text.focus({ preventScroll: true });
    const n = el.text.value.length;
    el.text.setSelectionRange(n, n);
  });
}

function finishText(keep) {
  const ed = editingText;
  if (!ed) return;
  editingText = null;
  el.text.hidden = true;
  const text = el.text.value.replace(/[ \t\n]+$/, "");
  const s = ed.shape;
  if (!keep) {
    if (!ed.isNew) Object.assign(s, ed.orig);
  } else if (text === "") {
    if (!ed.isNew) {
      shapes = shapes.filter((x) => x !== s);
      commit();
    }
  } else {
    s.text = text;
    if (ed.isNew) {
      shapes.push(s);
      commit();
    } else if (text !== ed.orig.text || s.size !== ed.orig.size || s.color !== ed.orig.color || s.fill !== ed.orig.fill) {
      commit();
    }
    selected = s;
  }
  focusStage();
  updateControls();
  redraw();
}

// Every style control edits an open text the same way: the focus may go into the style bar (the size list and the
// custom colour need it, and so does the keyboard) without ending the edit, and comes back when a choice is made.
// Focus going anywhere else ends the edit, as does leaving the window, unless for the list or picker the toolkit
// opens for those two controls.
let chooserOpen = false;
const choosers = [el.sizeSelect, el.colorInput];
const inStyleBar = (n) => n instanceof Element && el.styleBar.contains(n);
const leavesEdit = (to) => (to ? to !== el.text && !inStyleBar(to) : !chooserOpen);

function backToText() {
  if (editingText && inStyleBar(document.activeElement)) el.text.focus({ preventScroll: true });
}

// Crop.
function updateCropBar() {
  el.cropSize.textContent = cropLabel(crop);
  el.cropApply.disabled = !cropUsable(crop);
}

function cancelCrop() {
  crop = null;
  cropReplaced = [null, null];
  updateCropBar();
  redraw();
}

function applyCrop() {
  if (!crop) return;
  const r = cropApplyRect(crop, base.width, base.height);
  crop = null;
  cropReplaced = [null, null];
  if (r.w < 2 || r.h < 2) { updateCropBar(); redraw(); return; }
  base = cropBase(base, r);
  for (const s of shapes) translate(s, -r.x, -r.y);
  commit();
  setTool("select");
  fitDirect();
  toast(`Cropped to ${r.w} × ${r.h}`);
}

// Pointer input on the canvas.
function imgPoint(e) {
  const r = el.cv.getBoundingClientRect();
  return { x: (e.clientX - r.left) / zoom, y: (e.clientY - r.top) / zoom };
}

function onPointerDown(e) {
  if (!base || e.button !== 0) return;
  e.preventDefault();
  if (editingText) { finishText(true); return; }
  const p = imgPoint(e);
  try { el.cv.setPointerCapture(e.pointerId); } catch { /* pointer already gone */ }
  focusStage();
  if (tool === "crop") {
    const q = clampPoint(p, base.width, base.height);
    cropReplaced = [cropReplaced[1], crop];
    crop = { x: q.x, y: q.y, w: 0, h: 0 };
    drag = { kind: "crop" };
    updateCropBar();
    redraw();
    return;
  }
  if (selected) {
    const h = handleAt(selected, p, zoom);
    if (h) { drag = { kind: "handle", id: h.id, orig: cloneShape(selected), shape: selected, moved: false }; return; }
    if (hitShape(selected, p, tol())) { drag = { kind: "move", last: p, shape: selected, moved: false }; return; }
  }
  if (tool === "select") {
    selected = topShapeAt(shapes, p, tol());
    if (selected) drag = { kind: "move", last: p, shape: selected, moved: false };
    updateControls();
    redraw();
    return;
  }
  if (tool === "text") {
    const top = topShapeAt(shapes, p, tol());
    if (top && top.type === "text") startText(top, false);
    else startText(newShape("text", p, styles.text, unit), true);
    return;
  }
  if (tool === "counter") {
    const c = newShape("counter", p, styles.counter, unit, shapes);
    shapes.push(c);
    selected = c;
    commit();
    updateControls();
    redraw();
    return;
  }
  selected = null;
  draft = newShape(tool, p, styles[tool], unit);
  updateControls();
  redraw();
}

function onPointerMove(e) {
  if (!base) return;
  const p = imgPoint(e);
  if (draft) { updateDraft(draft, p, e.shiftKey, zoom); redraw(); return; }
  if (drag) {
    if (drag.kind === "crop") {
      if (crop) {
        const q = clampPoint(p, base.width, base.height);
        crop.w = q.x - crop.x;
        crop.h = q.y - crop.y;
        updateCropBar();
      }
    } else if (selected && selected === drag.shape) {
      if (drag.kind === "move") {
        translate(selected, p.x - drag.last.x, p.y - drag.last.y);
        drag.last = p;
      } else {
        resizeByHandle(selected, drag.orig, drag.id, p, e.shiftKey);
      }
      drag.moved = true;
    }
    redraw();
    return;
  }
  el.cv.style.cursor = hoverCursor(tool, selected, shapes, p, zoom);
}

// A cancelled pointer ends like a release at the last position it reported.
function onPointerEnd(e, cancelled) {
  if (!base) return;
  if (draft) {
    const d = draft;
    draft = null;
    if (!cancelled) updateDraft(d, imgPoint(e), e.shiftKey, zoom);
    if (finishDraft(d, zoom)) {
      shapes.push(d);
      selected = d;
      commit();
      updateControls();
    }
    redraw();
    return;
  }
  if (drag) {
    const g = drag;
    drag = null;
    if (g.kind !== "crop" && g.moved && selected && selected === g.shape) {
      normalizeBox(selected);
      commit();
    }
    if (g.kind === "crop") updateCropBar();
    updateControls();
    redraw();
  }
}

function onDoubleClick(e) {
  if (!base) return;
  const p = imgPoint(e);
  const top = topShapeAt(shapes, p, tol());
  if (top && top.type === "text") {
    if (editingText) finishText(true);
    startText(top, false);
    return;
  }
  if (tool === "crop") {
    // Only a rectangle that this click sequence replaced: the one made by its first press, else the one its
    // first press replaced. An older rectangle was already given up by a later drag.
    if (!cropUsable(crop)) crop = [cropReplaced[1], cropReplaced[0]].find(cropUsable) ?? crop;
    applyCrop();
  }
}

function onStagePress(e) {
  if (e.target !== el.stage && e.target !== el.wrap) return;
  if (editingText) finishText(true);
  if (selected) {
    selected = null;
    updateControls();
    redraw();
  }
}

// Output.
async function send(cmd, extra) {
  if (editingText) finishText(true);
  const entry = history.current;
  const f = flatten(base, shapes, unit);
  try {
    const reply = await invokeRaw(cmd, f.bytes, rawHeaders(f.width, f.height, extra));
    return { reply, entry };
  } finally {
    // A whole image's bytes, answered or failed: freed now, not when the collector comes to an idle page.
    releaseBuffer(f.bytes.buffer);
  }
}

// One output operation at a time; the saved state is the one the image was taken from.
async function run(op) {
  if (busy) return;
  busy = true;
  try {
    const res = await op();
    if (res && typeof res.reply === "string" && res.reply !== "") {
      history.markSaved(res.entry);
      toast(res.reply);
    }
  } catch (e) {
    toast(errorText(e), true);
  } finally {
    busy = false;
  }
}

function copyImage() {
  if (!base || !copyAllowed()) return;
  run(() => send("editor_copy"));
}

function saveImage() {
  if (!base) return;
  run(() => send("editor_save"));
}

function saveImageAs() {
  if (!base) return;
  run(async () => {
    const path = await invoke("editor_pick_path", { width: base.width, height: base.height });
    if (path === null || path === undefined || path === "") return null;
    return send("editor_write", { "x-path": encodePath(String(path)) });
  });
}

// Keys, menu hook, close.
function dispatch(a) {
  switch (a.action) {
    case "undo": undo(); break;
    case "redo": redo(); break;
    case "copy": copyImage(); break;
    case "save": saveImage(); break;
    case "save-as": saveImageAs(); break;
    case "zoom-in": zoomStep(1); break;
    case "zoom-out": zoomStep(-1); break;
    case "zoom-fit": setZoom(currentFit()); break;
    case "zoom-100": setZoom(1 / unit); break;
    case "close": Promise.resolve().then(requestClose).catch(() => {}); break;
    case "drop-draft": draft = null; redraw(); break;
    case "cancel-crop": cancelCrop(); break;
    case "deselect": selected = null; updateControls(); redraw(); break;
    case "apply-crop": applyCrop(); break;
    case "delete": deleteSelected(); break;
    case "nudge": nudge(a.dx, a.dy); break;
    case "tool": setTool(a.tool); break;
    default: break;
  }
}

const keyContext = () => ({
  editing: !!editingText, loaded: !!base, confirmOpen, mac: MAC, tool,
  hasDraft: !!draft, hasCrop: !!crop, hasSelection: !!selected, unit,
});

function onKey(e) {
  const a = keyAction(e, keyContext());
  if (!a) return;
  if (a.prevent) e.preventDefault();
  dispatch(a);
}

// Everything behind the close dialog is inert while it shows, so neither Tab nor a click can take the keys there.
const behindConfirm = [...document.body.children].filter((n) => n !== el.confirm);
const confirmButtons = [el.confirmCancel, el.confirmCopy, el.confirmClose];

function setBehindInert(on) {
  for (const n of behindConfirm) n.toggleAttribute("inert", on);
}

function openConfirm() {
  confirmOpen = true;
  setBehindInert(true);
  el.confirm.hidden = false;
  el.confirmCancel.focus();
}

// Tab and Shift+Tab go round the dialog's buttons.
function cycleConfirmFocus(back) {
  const i = confirmButtons.indexOf(document.activeElement);
  const n = confirmButtons.length;
  const next = i < 0 ? (back ? n - 1 : 0) : (i + (back ? n - 1 : 1)) % n;
  confirmButtons[next].focus();
}

// While "Copy & close" runs, the window is about to go: keeping it open now would still destroy it.
function keepEditing() {
  if (confirmCopying) return;
  confirmOpen = false;
  el.confirm.hidden = true;
  setBehindInert(false);
  focusStage();
}

function closeNow() {
  Promise.resolve().then(destroyWindow).catch(() => {});
}

async function copyAndClose() {
  if (confirmCopying) return;
  confirmCopying = true;
  try {
    await send("editor_copy");
  } catch (e) {
    confirmCopying = false;
    keepEditing();
    toast(errorText(e), true);
    return;
  }
  closeNow();
}

function onCloseRequest(e) {
  if (!dirty()) return;
  e.preventDefault();
  if (editingText) finishText(true);
  openConfirm();
}

// Wiring, in start-up order.
el.text.addEventListener("input", () => { if (editingText) positionTextInput(); });
el.text.addEventListener("keydown", (e) => {
  e.stopPropagation();
  if (e.isComposing) return;
  if (e.key === "Escape") { e.preventDefault(); finishText(false); }
  else if (e.key === "Enter" && (MAC ? e.metaKey : e.ctrlKey)) { e.preventDefault(); finishText(true); }
});
el.text.addEventListener("blur", (e) => { if (editingText && leavesEdit(e.relatedTarget)) finishText(true); });
el.cv.addEventListener("pointerdown", onPointerDown);
el.cv.addEventListener("pointermove", onPointerMove);
el.cv.addEventListener("pointerup", (e) => onPointerEnd(e, false));
el.cv.addEventListener("pointercancel", (e) => onPointerEnd(e, true));
el.cv.addEventListener("lostpointercapture", (e) => onPointerEnd(e, true));
el.cv.addEventListener("dblclick", onDoubleClick);
window.addEventListener("keydown", onKey);
document.addEventListener("copy", (e) => {
  if (editingText || !base) return;
  e.preventDefault();
  copyImage();
});
el.stage.addEventListener("wheel", (e) => {
  if (!base || !(e.ctrlKey || e.metaKey)) return;
  e.preventDefault();
  setZoom(wheelZoom(zoom, e.deltaY), { x: e.clientX, y: e.clientY });
}, { passive: false });
el.stage.addEventListener("pointerdown", onStagePress);

for (const b of toolButtons) {
  b.setAttribute("role", "radio");
  b.setAttribute("aria-checked", "false");
  b.addEventListener("click", () => setTool(b.dataset.tool));
}
for (const c of COLORS) {
  const b = document.createElement("button");
  b.className = "swatch";
  b.dataset.color = c;
  b.setAttribute("role", "radio");
  b.setAttribute("aria-checked", "false");
  b.style.background = c;
  b.title = c;
  b.setAttribute("aria-label", `Color ${c}`);
  b.addEventListener("click", () => applyStyle({ color: c }));
  el.swatches.append(b);
}
el.colorInput.addEventListener("input", () => applyStyle({ color: el.colorInput.value.toLowerCase() }));
el.colorInput.addEventListener("click", () => { chooserOpen = true; });
el.colorInput.addEventListener("change", () => { chooserOpen = false; backToText(); });
el.sizeSelect.addEventListener("mousedown", () => { chooserOpen = true; });
document.addEventListener("pointerdown", (e) => { if (!choosers.includes(e.target)) chooserOpen = false; }, true);
window.addEventListener("focus", () => {
  if (!chooserOpen) return;
  chooserOpen = false;
  if (choosers.includes(document.activeElement)) backToText();
});
for (const b of widthButtons) b.addEventListener("click", () => applyStyle({ width: Number(b.dataset.width) }));
for (const b of fillButtons) b.addEventListener("click", () => applyStyle({ fill: b.dataset.fill }));
el.sizeSelect.addEventListener("change", () => {
  chooserOpen = false;
  applyStyle({ size: Number(el.sizeSelect.value) });
  backToText();
});
el.del.addEventListener("click", deleteSelected);
el.cropApply.addEventListener("click", applyCrop);
el.cropCancel.addEventListener("click", () => { cancelCrop(); setTool("select"); });
el.undo.addEventListener("click", undo);
el.redo.addEventListener("click", redo);
el.copy.addEventListener("click", copyImage);
el.save.addEventListener("click", saveImage);
el.saveAs.addEventListener("click", saveImageAs);
el.zoomIn.addEventListener("click", () => { if (base) zoomStep(1); });
el.zoomOut.addEventListener("click", () => { if (base) zoomStep(-1); });
el.zoomLabel.addEventListener("click", () => {
  if (!base) return;
  const fit = currentFit();
  setZoom(Math.abs(zoom - fit) < 1e-6 ? 1 / unit : fit);
});
// Keys go back to the page after a bar button is clicked; style buttons keep an open text edit open.
for (const b of document.querySelectorAll("header button, .style-bar button")) {
  b.addEventListener("mouseup", () => { if (!editingText) focusStage(); });
}
el.styleBar.addEventListener("mousedown", (e) => {
  if (editingText && e.target.closest("button")) e.preventDefault();
});
el.styleBar.addEventListener("focusout", (e) => { if (editingText && leavesEdit(e.relatedTarget)) finishText(true); });

let resizeTimer = 0;
window.addEventListener("resize", () => {
  clearTimeout(resizeTimer);
  // A resize that changes neither the stage's size nor the canvas's (as when the window shows at the size
  // its page laid the picture out for) leaves the picture as drawn: at a large size, drawing it again costs
  // as much as the window's first frame. Before the page has fitted its planned picture, it does that itself.
  resizeTimer = setTimeout(() => { if (base && !predrawn && layoutFor() !== laidOutFor) layout(); }, RESIZE_DELAY_MS);
});
try {
  Promise.resolve(onCloseRequested(onCloseRequest)).catch(() => {});
} catch { /* no window API: closing is the shell's */ }
el.confirmCancel.addEventListener("click", keepEditing);
el.confirmClose.addEventListener("click", closeNow);
el.confirmCopy.addEventListener("click", copyAndClose);
el.confirm.addEventListener("keydown", (e) => {
  e.stopPropagation();
  if (e.key === "Escape") { e.preventDefault(); keepEditing(); }
  else if (e.key === "Tab") { e.preventDefault(); cycleConfirmFocus(e.shiftKey); }
});
// A press on the dimmed layer or the box keeps the focus on the dialog's button.
el.confirm.addEventListener("mousedown", (e) => { if (!e.target.closest("button")) e.preventDefault(); });
document.addEventListener("focusin", (e) => {
  if (confirmOpen && !el.confirm.contains(e.target)) el.confirmCancel.focus();
});

window.__bxMenu = (name) => {
  const m = menuAction(name, keyContext());
  if (!m) return;
  if (m.native) {
    Promise.resolve().then(() => invoke("native_edit", { action: m.native })).catch(() => {});
    return;
  }
  dispatch({ action: m.action });
};

// A closed window's page may wait for the collector for long after: its image goes at once.
window.addEventListener("pagehide", () => {
  for (const c of [base?.src, el.cv]) {
    if (!c) continue;
    c.width = 0;
    c.height = 0;
  }
});

// Resolves once the stage has its size: the window is laid out when it is shown.
function stageSized() {
  return new Promise((resolve) => {
    const check = () => {
      if (el.stage.clientWidth > 0 && el.stage.clientHeight > 0) return resolve();
      requestAnimationFrame(check);
    };
    window.addEventListener("resize", check, { once: true });
    check();
  });
}

// The window stays hidden until the image is ready to paint; it is shown for a failure too. Not sooner:
// the first frame of a large window holds up the bands (both need the same main threads), so the whole
// picture would come later; for a small one it gains a frame or two, for a window shown before its picture.
const showWindow = () => invoke("editor_show").catch(() => {});

async function boot() {
  try {
    info = await invoke("editor_info");
    unit = Number.isFinite(info?.scale) && info.scale > 0 ? info.scale : 1;
    if (typeof info?.title !== "string") info.title = document.title;
    const band = Math.max(1, Math.floor(IMAGE_BAND_BYTES / (info.width * 4)));
    const fetchRows = (y, rows, into) => invokeBytes("editor_image", { y, rows, rgb: true }, into);
    const canvas = await loadBands(info.width, info.height, band, fetchRows, planLayout());
    base = baseOf(canvas);
    shapes = [];
    history.reset({ base, shapes: [] });
    updateHistoryButtons();
    setTool(loadTool(readStorage(storage, STORE_TOOL)));
    await showWindow();
    await stageSized();
    fitDirect();
    focusStage();
    if (typeof info.notice === "string" && info.notice) toast(info.notice, true);
  } catch (e) {
    base = null;
    unplan();
    await showWindow();
    toast(`Couldn't load the image: ${errorText(e)}`, true);
  }
}

boot();
