// Keyboard and menu-hook maps: which editor action a key or a menu name stands for.
import { TOOLS } from "./consts.js";

const CTRL_KEYS = new Map([
  ["z", (shift) => (shift ? "redo" : "undo")],
  ["y", () => "redo"],
  ["c", () => "copy"],
  ["s", (shift) => (shift ? "save-as" : "save")],
  ["=", () => "zoom-in"],
  ["+", () => "zoom-in"],
  ["-", () => "zoom-out"],
  ["0", () => "zoom-fit"],
  ["1", () => "zoom-100"],
  ["w", () => "close"],
]);

const TOOL_KEYS = new Map(TOOLS.map((t) => [t.key, t.name]));

const ARROWS = new Map([["arrowleft", [-1, 0]], ["arrowright", [1, 0]], ["arrowup", [0, -1]], ["arrowdown", [0, 1]]]);

// e: {key, ctrlKey, metaKey, shiftKey, altKey}; c: page context. Returns {action, prevent, ...} or null.
export function keyAction(e, c) {
  if (c.editing || !c.loaded || c.confirmOpen) return null;
  const key = String(e.key).toLowerCase();
  const mod = c.mac ? e.metaKey : e.ctrlKey;
  if (mod) {
    const f = CTRL_KEYS.get(key);
    return f ? { action: f(e.shiftKey), prevent: true } : null;
  }
  if (e.altKey) return null;
  if (key === "escape") {
    if (c.hasDraft) return { action: "drop-draft", prevent: false };
    if (c.tool === "crop" && c.hasCrop) return { action: "cancel-crop", prevent: false };
    if (c.hasSelection) return { action: "deselect", prevent: false };
    return null;
  }
  if (key === "enter" && c.tool === "crop") return { action: "apply-crop", prevent: true };
  if ((key === "delete" || key === "backspace") && c.hasSelection) return { action: "delete", prevent: true };
  if (ARROWS.has(key) && c.hasSelection) {
    const [dx, dy] = ARROWS.get(key);
    const step = (e.shiftKey ? 10 : 1) * c.unit;
    return { action: "nudge", dx: dx * step, dy: dy * step, prevent: true };
  }
  if (!e.shiftKey && TOOL_KEYS.has(key)) return { action: "tool", tool: TOOL_KEYS.get(key), prevent: true };
  return null;
}

export const MENU_ACTIONS = new Set(["copy", "undo", "redo", "save", "save-as", "zoom-in", "zoom-out", "zoom-fit", "zoom-100"]);
const EDIT_FORWARDED = new Set(["copy", "undo", "redo"]);

// What the menu hook does: {native} forwards to the text field, {action} runs, null ignores.
export function menuAction(name, c) {
  if (c.confirmOpen || !c.loaded) return null;
  const a = typeof name === "string" ? name : "";
  if (c.editing) return EDIT_FORWARDED.has(a) ? { native: a } : null;
  return MENU_ACTIONS.has(a) ? { action: a } : null;
}
