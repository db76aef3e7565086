// Settings page: the shortcut recorder and the shown form of shortcut texts.
import { it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject } from "./harness/index.mjs";
import { openSettings } from "./settings-helpers.mjs";

const pages = usePages();
const MODIFIER_MESSAGE = "Add a modifier key (Ctrl, ⌥/Alt, ⇧ or ⌘)";

const recorderState = async (h) => ({
  button: await h.text("#record-btn"),
  recordingColour: await h.page.locator("#record-btn").evaluate((b) => b.classList.contains("recording")),
  note: await h.visible("#record-note"),
});

// Each case: what is pressed while recording → the saved shortcut (or none) and whether recording goes on.
// A step is a playwright chord ("Shift+KeyS"), or ["down", key] / ["up", key].
const CASES = [
  { keys: ["Shift"], saved: null, recording: true },
  { keys: ["Shift+KeyS"], saved: "Shift+KeyS", recording: false },
  { keys: ["KeyS"], saved: null, recording: true, refused: true },
  { keys: ["Space"], saved: null, recording: true, refused: true },
  { keys: ["F5"], saved: "F5", recording: false },
  { keys: ["F12"], saved: "F12", recording: false },
  { keys: ["PrintScreen"], saved: "PrintScreen", recording: false },
  { keys: ["Escape"], saved: null, recording: false },
  { keys: ["Control+Escape"], saved: "Control+Escape", recording: false },
  { keys: ["Control+Shift+KeyS"], saved: "Control+Shift+KeyS", recording: false },
  { keys: ["Alt+Digit1"], saved: "Alt+Digit1", recording: false },
  { keys: [["down", "Alt"], ["down", "Control"], "KeyK", ["up", "Control"], ["up", "Alt"]], saved: "Control+Alt+KeyK", recording: false },
  { keys: ["Meta+KeyP"], saved: "Super+KeyP", recording: false },
  { keys: ["Meta+Alt+Shift+Control+Backquote"], saved: "Control+Shift+Alt+Super+Backquote", recording: false },
  { keys: ["Control+PrintScreen"], saved: "Control+PrintScreen", recording: false },
  { keys: ["Shift", "Control", "KeyQ", "Control+KeyQ"], saved: "Control+KeyQ", recording: false, refused: true },
];

it("turns key presses into shortcut texts by the modifier rules", async () => {
  const h = await openSettings(pages);
  for (const c of CASES) {
    const label = JSON.stringify(c.keys);
    const before = h.saves().length;
    await h.page.click("#record-btn");
    assert.equal((await recorderState(h)).button, "Press keys…", label);
    for (const k of c.keys) {
      if (Array.isArray(k)) await h.page.keyboard[k[0]](k[1]);
      else await h.page.keyboard.press(k);
    }
    await h.settle();
    const saves = h.saves().slice(before);
    assert.deepEqual(saves.map((s) => s.shortcut), c.saved ? [c.saved] : [], label);
    const state = await recorderState(h);
    assert.equal(state.button === "Press keys…", c.recording, label);
    assert.equal(state.note, c.recording, label);
    const status = await h.status();
    if (c.refused) assert.deepEqual([status.text, status.error], c.saved ? ["Saved", false] : [MODIFIER_MESSAGE, true], label);
    if (c.recording) await h.page.click("#record-btn");   // stop for the next case
    await h.advance(6000);
  }
  assert.equal(await h.text("#shortcut-display"), "Ctrl + Q");
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("follows a held Super key that the engine reports without metaKey", async () => {
  const h = await openSettings(pages);
  const key = (type, code, k) => h.page.evaluate(([t, c, kk]) =>
    document.body.dispatchEvent(new KeyboardEvent(t, { code: c, key: kk, bubbles: true, cancelable: true })), [type, code, k]);
  await h.page.click("#record-btn");
  await key("keydown", "OSLeft", "Super");
  await key("keydown", "F7", "F7");
  await key("keyup", "F7", "F7");
  await key("keyup", "OSLeft", "Super");
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.shortcut), ["Super+F7"]);
  await h.page.click("#record-btn");
  await key("keydown", "MetaRight", "Meta");
  await key("keyup", "MetaRight", "Meta");
  await key("keydown", "KeyA", "a");
  await h.settle();
  assert.deepEqual(await h.status(), { text: MODIFIER_MESSAGE, error: true }, "released: no longer held");
  await key("keydown", "OSRight", "Super");
  await key("keydown", "Escape", "Escape");
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.shortcut), ["Super+F7", "Super+Escape"]);
  await h.close();
});

it("starts and stops with Change, showing the note and the recording colour", async () => {
  const h = await openSettings(pages);
  assert.deepEqual(await recorderState(h), { button: "Change", recordingColour: false, note: false });
  await h.page.click("#record-btn");
  assert.deepEqual(await recorderState(h), { button: "Press keys…", recordingColour: true, note: true });
  assert.equal(await h.text("#record-note"), "Press the new shortcut now (include Ctrl, ⌥/Alt, ⇧ or ⌘). Esc cancels.");
  await h.page.click("#record-btn");
  assert.deepEqual(await recorderState(h), { button: "Change", recordingColour: false, note: false });
  await h.page.keyboard.press("Control+KeyJ");
  await h.settle();
  assert.deepEqual(h.saves(), [], "keys do nothing once stopped");
  await h.close();
});

it("takes every key while recording, also from a focused text field", async () => {
  const h = await openSettings(pages);
  await h.page.click("#record-btn");
  await h.page.evaluate(() => window.__bxTab("output"));
  await h.page.focus("#pattern");
  const before = await h.page.inputValue("#pattern");
  await h.page.keyboard.press("KeyA");
  await h.page.keyboard.press("Backspace");
  await h.advance(1000);
  assert.equal(await h.page.inputValue("#pattern"), before);
  assert.deepEqual(h.saves(), []);
  assert.equal(h.bridge.callsOf("preview_file_name").length, 1, "only the boot's preview");
  await h.close();
});

it("shows the old shortcut again when the new one is refused", async () => {
  const h = await openSettings(pages, {
    initial: { shortcut: "Alt+KeyZ" },
    handlers: { save_settings: reject("failed to register shortcut 'Control+KeyC': already grabbed") },
  });
  assert.equal(await h.text("#shortcut-display"), "Alt + Z");
  await h.page.click("#record-btn");
  await h.page.keyboard.press("Control+KeyC");
  await h.settle();
  assert.equal(h.saves()[0].shortcut, "Control+KeyC");
  assert.equal(await h.text("#shortcut-display"), "Alt + Z");
  assert.deepEqual(await h.status(), { text: "failed to register shortcut 'Control+KeyC': already grabbed", error: true });
  assert.equal((await recorderState(h)).button, "Change");
  await h.close();
});

it("resets to the default shortcut, also while recording", async () => {
  const h = await openSettings(pages, { initial: { shortcut: "Control+Shift+KeyS" } });
  assert.equal(await h.text("#shortcut-display"), "Ctrl + Shift + S");
  assert.equal(await h.page.getAttribute("#reset-shortcut", "title"), "Reset to Ctrl + `");
  await h.page.click("#record-btn");
  await h.page.click("#reset-shortcut");
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.shortcut), ["Control+Backquote"]);
  assert.equal(await h.text("#shortcut-display"), "Ctrl + `");
  await h.close();
});

it("shows shortcut texts in their short form", async () => {
  const h = await openSettings(pages);
  const table = {
    "Control+Backquote": "Ctrl + `",
    "Control+Shift+KeyS": "Ctrl + Shift + S",
    "Ctrl+Alt+Digit1": "Ctrl + Alt + 1",
    "Super+F9": "Super + F9",
    "Meta+KeyA": "Super + A",
    "Cmd+Command+Option": "Super + Super + ⌥",
    "Shift+Numpad1": "Shift + Numpad1",
    "Control+Delete": "Ctrl + Delete",
    "Minus+Equal+BracketLeft+BracketRight+Backslash+Semicolon+Quote+Comma+Period+Slash":
      "- + = + [ + ] + \\ + ; + ' + , + . + /",
    "Space+PrintScreen+Escape+Enter+Tab+Backspace": "Space + PrtSc + Esc + Enter + Tab + ⌫",
    "ArrowUp+ArrowDown+ArrowLeft+ArrowRight": "↑ + ↓ + ← + →",
    "Keys+KeyAB+Keya+Digit12+DigitX": "Keys + KeyAB + Keya + Digit12 + DigitX",
    "constructor+toString": "constructor + toString",
    "": "",
  };
  for (const [text, shown] of Object.entries(table)) {
    assert.equal(await h.page.evaluate((t) => prettyAccel(t), text), shown, text);
  }
  await h.close();
});
