// Fixed tables of the editor page: tools, styles, choices, zoom levels, texts.

export const FONT_FAMILY = '-apple-system, "Segoe UI", system-ui, sans-serif';

export const TOOLS = [
  { name: "select", key: "v", tip: "Select / move (V)", label: "Select", cursor: "default",
    hint: "Click a shape to select it · drag to move · drag handles to resize · Delete removes it" },
  { name: "rect", key: "r", tip: "Rectangle (R) · Shift = square", label: "Rectangle", cursor: "crosshair",
    hint: "Drag to draw a rectangle · hold Shift for a square" },
  { name: "ellipse", key: "e", tip: "Ellipse (E) · Shift = circle", label: "Ellipse", cursor: "crosshair",
    hint: "Drag to draw an ellipse · hold Shift for a circle" },
  { name: "arrow", key: "a", tip: "Arrow (A) · Shift = 45° steps", label: "Arrow", cursor: "crosshair",
    hint: "Drag from the tail to the point · Shift snaps to 45°" },
  { name: "line", key: "l", tip: "Line (L) · Shift = 45° steps", label: "Line", cursor: "crosshair",
    hint: "Drag to draw a line · Shift snaps to 45°" },
  { name: "pen", key: "p", tip: "Freehand pen (P)", label: "Freehand pen", cursor: "crosshair",
    hint: "Draw freehand" },
  { name: "highlight", key: "h", tip: "Highlighter (H)", label: "Highlighter", cursor: "crosshair",
    hint: "Drag over text to highlight it" },
  { name: "text", key: "t", tip: "Text (T)", label: "Text", cursor: "text",
    hint: "Click to add text · ⌘/Ctrl+Enter or click outside to finish · Esc cancels" },
  { name: "counter", key: "n", tip: "Numbered step (N)", label: "Numbered step", cursor: "crosshair",
    hint: "Click to drop numbered steps (1, 2, 3…)" },
  { name: "blur", key: "b", tip: "Pixelate / hide sensitive info (B)", label: "Pixelate", cursor: "crosshair",
    hint: "Drag over passwords, emails or faces to pixelate them" },
  { name: "crop", key: "c", tip: "Crop (C)", label: "Crop", cursor: "crosshair",
    hint: "Drag the area to keep · Enter applies · Esc cancels" },
];

export const TOOL_NAMES = TOOLS.map((t) => t.name);
export const toolByName = (name) => TOOLS.find((t) => t.name === name) || null;
export const isToolName = (name) => typeof name === "string" && TOOL_NAMES.includes(name);

export const DEFAULT_STYLES = {
  rect: { color: "#ff3b30", width: 3, fill: "none" },
  ellipse: { color: "#ff3b30", width: 3, fill: "none" },
  arrow: { color: "#ff3b30", width: 3 },
  line: { color: "#ff3b30", width: 3 },
  pen: { color: "#ff3b30", width: 3 },
  highlight: { color: "#ffd60a" },
  text: { color: "#ff3b30", fill: "none", size: 20 },
  counter: { color: "#ff3b30", size: 14 },
};

export const STYLED_TOOLS = Object.keys(DEFAULT_STYLES);

export const COLORS = ["#ff3b30", "#ff9500", "#ffd60a", "#34c759", "#0a84ff", "#bf5af2", "#1c1c1e", "#ffffff"];

export const WIDTHS = [
  { value: 2, label: "Thin", bar: 3 },
  { value: 3, label: "Medium", bar: 5 },
  { value: 5, label: "Thick", bar: 8 },
  { value: 8, label: "Extra thick", bar: 11 },
];

export const FILLS = [
  { value: "none", tip: "Outline only", label: "No fill" },
  { value: "soft", tip: "Soft fill", label: "Soft fill" },
  { value: "solid", tip: "Solid fill", label: "Solid fill" },
];

export const SIZES = { text: [12, 14, 16, 20, 24, 32, 40, 56], counter: [10, 12, 14, 18, 24, 32] };

export const ZOOMS = [0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4, 6, 8];
export const ZOOM_MIN_PT = 0.05;
export const ZOOM_MAX_PT = 8;

export const HISTORY_CAP = 120;
export const TOAST_MS = 1800;
export const TOAST_ERROR_MS = 4000;
export const COPY_GAP_MS = 400;
export const RESIZE_DELAY_MS = 60;
// The image comes from the native side in bands of at most this many bytes (and at least one row): small
// enough that what a band leaves behind for the collector stays small beside the image, and that a band's
// buffers on the way, as base64 too, stay under the allocator's threshold for mappings of their own
// (512 KiB, src/base/pixel_image.h) in both processes: there they are reused from the heap, where a fresh
// mapping per band cost more in page faults than the band's copies.
export const IMAGE_BAND_BYTES = 384 * 1024;
// Bands asked for ahead of the one being put in: enough that the native side's answers (each copied and
// carried between processes on their own) keep coming while the page takes them in one at a time.
export const IMAGE_BANDS_AHEAD = 16;

export const STORE_STYLES = "bx-editor-styles";
export const STORE_TOOL = "bx-editor-tool";

export const ACCENT = "#3d7ef0";
