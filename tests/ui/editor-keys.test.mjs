// Editor page in Chromium: keyboard, menu hook, closing, text editing and the view.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject, deferred, waitFor } from "./harness/index.mjs";
import { activeTool, at, click, drag, image, isDisabled, isGrey, isRed, openEditor, saved } from "./editor-support.mjs";

const pages = usePages();

const confirmShown = (h) => h.page.evaluate(() => !document.getElementById("confirm").hidden);
const focused = (h) => h.page.evaluate(() => document.activeElement?.id ?? null);
const editing = (h) => h.page.evaluate(() => !document.getElementById("text-input").hidden);

/** Dispatches a keydown on the focused element and tells whether the page prevented its default. */
function keyPrevented(h, init) {
  return h.page.evaluate((i) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...i });
    (document.activeElement || document.body).dispatchEvent(e);
    return e.defaultPrevented;
  }, init);
}

async function startTyping(h, x, y) {
  await h.page.keyboard.press("t");
  await click(h, x, y);
  await h.page.waitForFunction(() => document.activeElement.id === "text-input");
}

describe("editor page: keyboard", () => {
  it("prevents the default of exactly the keys it takes", async () => {
    const h = await openEditor(pages);
    h.bridge.handle("editor_pick_path", null);
    const cases = [
      [{ key: "z", ctrlKey: true }, true], [{ key: "Z", ctrlKey: true, shiftKey: true }, true],
      [{ key: "y", ctrlKey: true }, true], [{ key: "c", ctrlKey: true }, true], [{ key: "s", ctrlKey: true }, true],
      [{ key: "S", ctrlKey: true, shiftKey: true }, true], [{ key: "=", ctrlKey: true }, true], [{ key: "+", ctrlKey: true }, true],
      [{ key: "-", ctrlKey: true }, true], [{ key: "0", ctrlKey: true }, true], [{ key: "1", ctrlKey: true }, true],
      [{ key: "a", ctrlKey: true }, false], [{ key: "r", altKey: true }, false], [{ key: "r", shiftKey: true }, false],
      [{ key: "Escape" }, false], [{ key: "ArrowLeft" }, false], [{ key: "Delete" }, false], [{ key: "Enter" }, false],
      [{ key: "e" }, true], [{ key: "Enter" }, true, "c"],
    ];
    for (const [init, want, toolKey] of cases) {
      if (toolKey) await h.page.keyboard.press(toolKey);
      assert.equal(await keyPrevented(h, init), want, JSON.stringify(init));
      await h.settle();
    }
  });

  it("selects tools by letter, whatever the Caps Lock, and not with Shift", async () => {
    const h = await openEditor(pages);
    const cases = [["v", "select"], ["e", "ellipse"], ["a", "arrow"], ["l", "line"], ["p", "pen"], ["h", "highlight"],
      ["t", "text"], ["n", "counter"], ["b", "blur"], ["c", "crop"], ["R", "rect"], ["Shift+E", "rect"]];
    for (const [key, tool] of cases) {
      if (key === "R") await keyPrevented(h, { key: "R" }); else await h.page.keyboard.press(key);
      assert.equal(await activeTool(h), tool, key);
    }
    await h.page.click('[data-tool="pen"]');
    assert.equal(await focused(h), "stage", "a toolbar click hands the keys back");
    await h.page.keyboard.press("r");
    assert.equal(await activeTool(h), "rect");
  });

  it("steps Escape through draft, crop rectangle and selection", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    const a = await at(h, 100, 100), b = await at(h, 150, 150);
    await h.page.mouse.move(a.x, a.y);
    await h.page.mouse.down();
    await h.page.mouse.move(b.x, b.y, { steps: 3 });
    await h.page.keyboard.press("Escape");
    await h.page.mouse.up();
    assert.ok(isGrey((await saved(h)).px(100, 125)), "the draft was dropped");
    assert.equal(await h.page.evaluate(() => document.getElementById("g-delete").hidden), true, "starting the draft deselected");
    await h.page.keyboard.press("v");
    await click(h, 20, 40);
    assert.equal(await h.page.evaluate(() => document.getElementById("g-delete").hidden), false);
    await h.page.keyboard.press("Escape");
    assert.equal(await h.page.evaluate(() => document.getElementById("g-delete").hidden), true);
    await h.page.keyboard.press("c");
    await drag(h, [[10, 10], [100, 100]]);
    await h.page.keyboard.press("Escape");
    assert.equal(await h.text("#crop-size"), "Drag the area to keep");
  });

  it("nudges a selection by points and scrolls the stage without one", async () => {
    const h = await openEditor(pages, { width: 1200, height: 900, scale: 2, viewport: { width: 800, height: 600 } });
    await h.page.keyboard.press("Control+1");
    await h.page.click('#g-fill [data-fill="solid"]');
    await drag(h, [[100, 100], [200, 200]]);
    await h.page.keyboard.press("ArrowRight");
    await h.page.keyboard.press("Shift+ArrowDown");
    const out = await saved(h);
    // Solid 100 × 100 box with a 6 px outline (3 points at unit 2), moved 2 right and 20 down.
    const probes = [[[101, 150], true], [[96, 150], false], [[204, 150], true], [[208, 150], false],
      [[150, 221], true], [[150, 226], false], [[150, 114], false]];
    for (const [[x, y], red] of probes) assert.equal(isRed(out.px(x, y)), red, `${x},${y}`);
    await h.page.keyboard.press("Escape");
    const before = await h.page.evaluate(() => document.getElementById("stage").scrollTop);
    await h.page.keyboard.press("ArrowDown");
    await waitFor("stage scrolled", () => h.page.evaluate((b) => document.getElementById("stage").scrollTop > b, before));
  });
});

describe("editor page: menu hook", () => {
  it("runs known actions and ignores others", async () => {
    const h = await openEditor(pages, { scale: 2, width: 600, height: 400 });
    await h.page.evaluate(() => window.__bxMenu("zoom-100"));
    assert.equal(await h.text("#zoom-label"), "100%");
    assert.equal(await h.page.evaluate(() => document.getElementById("cv").getBoundingClientRect().width), 300, "zoom 0.5");
    for (const name of ["nonsense", "toString", "constructor", ""]) await h.page.evaluate((n) => window.__bxMenu(n), name);
    await h.page.evaluate(() => window.__bxMenu("zoom-out"));
    assert.equal(await h.text("#zoom-label"), "75%");
    await h.page.evaluate(() => window.__bxMenu("save"));
    await h.bridge.waitForCall("editor_save");
    assert.deepEqual(h.problems(), []);
  });

  it("forwards edit actions to the text box while typing", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    await startTyping(h, 150, 100);
    for (const name of ["copy", "undo", "redo", "save", "zoom-in"]) await h.page.evaluate((n) => window.__bxMenu(n), name);
    await h.settle();
    assert.deepEqual(h.bridge.callsOf("native_edit").map((c) => c.args), [{ action: "copy" }, { action: "undo" }, { action: "redo" }]);
    assert.deepEqual(h.bridge.commands.filter((c) => /^editor_(copy|save)/.test(c.command)), []);
    assert.equal(await editing(h), true);
    assert.equal(await h.text("#zoom-label"), "100%");
  });

  it("is ignored while the close dialog shows", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    await h.bridge.requestClose();
    assert.equal(await confirmShown(h), true);
    for (const name of ["copy", "save", "undo", "zoom-in"]) await h.page.evaluate((n) => window.__bxMenu(n), name);
    await h.page.keyboard.press("Control+z");
    await h.settle();
    assert.equal(h.bridge.commands.filter((c) => c.command.startsWith("editor_") && !["editor_info", "editor_image", "editor_show"].includes(c.command)).length, 0);
    assert.equal(await isDisabled(h, "#undo"), false);
  });
});

describe("editor page: closing", () => {
  it("closes a clean page at once, also by Control+W", async () => {
    const h = await openEditor(pages);
    await h.page.keyboard.press("Control+w");
    await h.settle();
    await waitFor("destroyed", () => h.bridge.destroyed);
    assert.equal(h.bridge.closeCalls, 1);
    assert.equal(await confirmShown(h), false);
  });

  it("asks before losing work, and keeps editing on Enter or Escape", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    await h.page.keyboard.press("Control+w");
    await waitFor("dialog", () => confirmShown(h));
    assert.equal(h.bridge.destroyed, false);
    assert.equal(await focused(h), "confirm-cancel");
    assert.equal(await h.text("#confirm-title"), "Close without saving?");
    await h.page.keyboard.press("e");
    assert.equal(await activeTool(h), "rect", "page keys are off while the dialog shows");
    await h.page.keyboard.press("Enter");
    assert.equal(await confirmShown(h), false);
    assert.equal(await focused(h), "stage");
    await h.bridge.requestClose();
    await h.page.keyboard.press("Escape");
    assert.equal(await confirmShown(h), false);
    await h.bridge.requestClose();
    await h.page.click("#confirm-close");
    await h.settle();
    assert.equal(h.bridge.destroyed, true);
  });

  it("keeps the keyboard inside the dialog", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    await h.page.keyboard.press("Control+w");
    await waitFor("dialog", () => confirmShown(h));
    const order = [];
    for (let i = 0; i < 4; i++) {
      await h.page.keyboard.press("Tab");
      order.push(await focused(h));
    }
    assert.deepEqual(order, ["confirm-copy", "confirm-close", "confirm-cancel", "confirm-copy"], "Tab goes round");
    await h.page.keyboard.press("Shift+Tab");
    await h.page.keyboard.press("Shift+Tab");
    assert.equal(await focused(h), "confirm-close", "Shift+Tab goes round backwards");
    await h.page.mouse.click(3, 3);
    assert.equal(await focused(h), "confirm-close", "a press on the dimmed layer keeps the focus");
    await h.page.evaluate(() => document.getElementById("save").focus());
    assert.equal(await focused(h), "confirm-close", "the page behind takes no focus");
    await h.page.keyboard.press("Shift+Tab");
    await h.page.keyboard.press("Shift+Tab");
    await h.page.keyboard.press("Enter");
    await h.settle();
    assert.equal(await confirmShown(h), false);
    assert.equal(h.bridge.destroyed, false);
    assert.deepEqual(h.bridge.commands.filter((c) => /^editor_/.test(c.command)).map((c) => c.command),
      ["editor_info", "editor_image", "editor_show"], "Enter pressed Keep editing and nothing behind");
    assert.equal(await h.page.evaluate(() => document.querySelector("header").inert), false, "the page is live again");
  });

  it("finishes an open text before asking", async () => {
    const h = await openEditor(pages);
    await drag(h, [[20, 20], [60, 60]]);
    await startTyping(h, 150, 100);
    await h.page.keyboard.type("note");
    await h.bridge.requestClose();
    assert.equal(await confirmShown(h), true);
    assert.equal(await editing(h), false);
    await h.page.click("#confirm-copy");
    const call = await h.bridge.waitForCall("editor_copy");
    await h.settle();
    let ink = 0;
    const w = 300;
    for (let y = 80; y < 120; y++) for (let x = 145; x < 200; x++) {
      const i = (y * w + x) * 4;
      if (isRed([...call.body.subarray(i, i + 3)])) ink++;
    }
    assert.ok(ink > 20, "the text is in the copied image");
    assert.equal(h.bridge.destroyed, true);
  });

  it("copies and closes once, even when pressed twice", async () => {
    const h = await openEditor(pages);
    const d = deferred();
    h.bridge.handle("editor_copy", () => d.promise);
    await drag(h, [[20, 20], [60, 60]]);
    await h.bridge.requestClose();
    await h.page.click("#confirm-copy");
    await h.page.click("#confirm-copy");
    await h.page.click("#confirm-cancel");
    await h.bridge.waitForCall("editor_copy");
    assert.equal(h.bridge.destroyed, false, "not before the copy answers");
    d.resolve("Copied to clipboard");
    await h.settle();
    assert.equal(h.bridge.callsOf("editor_copy").length, 1);
    assert.equal(h.bridge.callsOf("plugin:window|destroy").length, 1);
    assert.equal(await h.text("#toast"), "", "no toast");
  });

  it("keeps the window and shows the error when Copy & close fails", async () => {
    const h = await openEditor(pages, { handlers: { editor_copy: reject("clipboard: no owner") } });
    await drag(h, [[20, 20], [60, 60]]);
    await h.bridge.requestClose();
    await h.page.click("#confirm-copy");
    await h.settle();
    assert.equal(h.bridge.destroyed, false);
    assert.equal(await confirmShown(h), false);
    assert.equal(await h.text("#toast"), "clipboard: no owner");
    assert.equal(await h.page.evaluate(() => document.getElementById("toast").classList.contains("error")), true);
    await h.bridge.requestClose();
    assert.equal(await confirmShown(h), true, "still unsaved");
  });
});

describe("editor page: text", () => {
  it("adds nothing for an empty text and trims trailing white space", async () => {
    const h = await openEditor(pages);
    await startTyping(h, 100, 100);
    await click(h, 250, 180);
    assert.equal(await editing(h), false);
    assert.equal(await isDisabled(h, "#undo"), true, "no entry for an empty text");
    await startTyping(h, 100, 100);
    await h.page.keyboard.type("word");
    await h.page.keyboard.press("Enter");
    await h.page.keyboard.press("Enter");
    await h.page.keyboard.type("   ");
    await h.page.keyboard.press("Control+Enter");
    assert.equal(await editing(h), false);
    assert.equal(await isDisabled(h, "#undo"), false);
    // Re-open it (a press on the selected text would move it): the box holds the trimmed text.
    await h.page.keyboard.press("Escape");
    await click(h, 105, 95);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    assert.equal(await h.page.evaluate(() => document.getElementById("text-input").value), "word");
  });

  it("restores a text on Escape, deletes an emptied one as one step, and adds no step when unchanged", async () => {
    const h = await openEditor(pages);
    await startTyping(h, 100, 100);
    await h.page.keyboard.type("abc");
    await click(h, 250, 180);
    const undoable = async () => !(await isDisabled(h, "#undo"));
    await h.page.keyboard.press("Control+z");
    assert.equal(await undoable(), false);
    await h.page.keyboard.press("Control+y");
    await h.page.keyboard.press("t");
    await click(h, 105, 95);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    await h.page.keyboard.press("Backspace");
    await h.page.keyboard.press("Escape");
    let out = await saved(h);
    let ink = 0;
    for (let y = 80; y < 115; y++) for (let x = 95; x < 140; x++) if (isRed(out.px(x, y))) ink++;
    assert.ok(ink > 20, "Escape restored it");
    await click(h, 105, 95);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    await click(h, 250, 180);
    await h.page.keyboard.press("Control+z");
    assert.equal(await undoable(), false, "finishing unchanged added no step");
    await h.page.keyboard.press("Control+y");
    await click(h, 105, 95);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    for (let i = 0; i < 3; i++) await h.page.keyboard.press("Backspace");
    await click(h, 250, 180);
    out = await saved(h);
    ink = 0;
    for (let y = 80; y < 115; y++) for (let x = 95; x < 140; x++) if (isRed(out.px(x, y))) ink++;
    assert.equal(ink, 0, "emptied text is gone");
    await h.page.keyboard.press("Control+z");
    out = await saved(h);
    ink = 0;
    for (let y = 80; y < 115; y++) for (let x = 95; x < 140; x++) if (isRed(out.px(x, y))) ink++;
    assert.ok(ink > 20, "one undo brings it back");
  });

  it("sizes the text box by points, unit and zoom", async () => {
    const h = await openEditor(pages, { width: 1600, height: 1200, scale: 2, viewport: { width: 1000, height: 800 } });
    await h.page.keyboard.press("Control+1");
    await h.page.keyboard.press("Control+-");
    await h.page.keyboard.press("Control+-");
    await h.page.keyboard.press("Control+-");
    assert.equal(await h.text("#zoom-label"), "50%");
    await startTyping(h, 800, 600);
    const box = await h.page.evaluate(() => {
      const t = document.getElementById("text-input");
      return { font: t.style.fontSize, w: parseFloat(t.style.width), left: parseFloat(t.style.left) };
    });
    assert.equal(box.font, "10px", "20 points at unit 2 are 40 image px, 10 CSS px at zoom 0.25");
    assert.ok(box.w >= 40);
    assert.equal(box.left, 800 * 0.25 - 2);
  });

  it("applies style changes to the edited text and the text tool", async () => {
    const h = await openEditor(pages);
    await startTyping(h, 100, 100);
    await h.page.keyboard.type("Hi");
    await h.page.click('#swatches [data-color="#0a84ff"]');
    assert.equal(await editing(h), true, "the edit stays open");
    assert.equal(await h.page.evaluate(() => document.getElementById("text-input").style.color), "rgb(10, 132, 255)");
    await click(h, 250, 180);
    const out = await saved(h);
    let blue = 0;
    for (let y = 80; y < 115; y++) for (let x = 95; x < 130; x++) { const p = out.px(x, y); if (p[2] > 200 && p[0] < 60) blue++; }
    assert.ok(blue > 10, "the text is blue");
    assert.equal(await h.page.evaluate(() => JSON.parse(localStorage.getItem("bx-editor-styles")).text.color), "#0a84ff");
  });

  it("lets every style control change the typed text and keeps typing in it", async () => {
    const viaFocus = (sel, fn) => async (h) => {
      await h.page.focus(sel);
      await fn(h);
    };
    const cases = [
      { name: "swatch", act: (h) => h.page.click('#swatches [data-color="#0a84ff"]'), style: { color: "#0a84ff" },
        box: { color: "rgb(10, 132, 255)" } },
      { name: "custom colour", style: { color: "#123456" }, box: { color: "rgb(18, 52, 86)" },
        act: viaFocus("#color-input", (h) => h.page.evaluate(() => {
          const c = document.getElementById("color-input");
          c.value = "#123456";
          c.dispatchEvent(new Event("input", { bubbles: true }));
          c.dispatchEvent(new Event("change", { bubbles: true }));
        })) },
      { name: "fill", act: (h) => h.page.click('#g-fill [data-fill="solid"]'), style: { fill: "solid" },
        box: { backgroundColor: "rgb(255, 59, 48)" } },
      { name: "size list", act: viaFocus("#size-select", (h) => h.page.selectOption("#size-select", "32")), style: { size: 32 },
        box: { fontSize: "32px" } },
      // Width reaches only the tool's style: a text has none.
      { name: "width, while the rectangle tool is current", tool: "r", act: (h) => h.page.click('#g-width [data-width="8"]'),
        style: { width: 8 }, box: {} },
    ];
    for (const c of cases) {
      const h = await openEditor(pages, { width: 400, height: 300, viewport: { width: 1000, height: 700 } });
      await h.page.keyboard.press("Control+1");
      await startTyping(h, 100, 100);
      await h.page.keyboard.type("Hi");
      if (c.tool) {
        await click(h, 350, 250);
        await h.page.keyboard.press(c.tool);
        await click(h, 105, 95, { clickCount: 2 });
        await h.page.waitForFunction(() => document.activeElement.id === "text-input");
      }
      await c.act(h);
      await h.settle();
      assert.equal(await editing(h), true, `${c.name}: the edit stays open`);
      assert.equal(await focused(h), "text-input", `${c.name}: the keys go back to the text`);
      await h.page.keyboard.type("!");
      assert.equal(await h.page.evaluate(() => document.getElementById("text-input").value), "Hi!", c.name);
      const box = await h.page.evaluate((keys) => {
        const st = getComputedStyle(document.getElementById("text-input"));
        return Object.fromEntries(keys.map((k) => [k, st[k]]));
      }, Object.keys(c.box));
      assert.deepEqual(box, c.box, `${c.name}: the text box shows the change`);
      const toolName = c.tool ? "rect" : "text";
      const stored = await h.page.evaluate((t) => JSON.parse(localStorage.getItem("bx-editor-styles"))[t], toolName);
      for (const [k, v] of Object.entries(c.style)) assert.equal(stored[k], v, `${c.name}: the ${toolName} tool's ${k}`);
      await click(h, 350, 250);
      assert.equal(await editing(h), false);
      let steps = 0;
      while (!(await isDisabled(h, "#undo")) && steps < 5) {
        await h.page.keyboard.press("Control+z");
        steps++;
      }
      assert.equal(steps, c.tool ? 2 : 1, `${c.name}: the control made no history entry of its own`);
      await h.close();
    }
  });

  it("edits a text on double-click in crop mode, and cancels an edit on redo", async () => {
    const h = await openEditor(pages);
    await startTyping(h, 100, 100);
    await h.page.keyboard.type("Hi");
    await click(h, 250, 180);
    await h.page.keyboard.press("c");
    await click(h, 105, 95, { clickCount: 2 });
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    assert.equal(await h.text("#toast"), "", "no crop");
    await h.page.keyboard.press("Escape");
    await h.page.keyboard.press("v");
    await h.page.keyboard.press("Control+z");
    assert.equal(await isDisabled(h, "#redo"), false);
    await h.page.keyboard.press("t");
    await click(h, 200, 150);
    await h.page.waitForFunction(() => document.activeElement.id === "text-input");
    await h.page.keyboard.type("x");
    await h.page.evaluate(() => document.getElementById("redo").click());
    assert.equal(await editing(h), false, "redo cancels the edit");
    assert.equal(await isDisabled(h, "#redo"), false, "and does not redo");
    assert.equal(await isDisabled(h, "#undo"), true);
  });
});

describe("editor page: view", () => {
  it("zooms the wheel around the pointer", async () => {
    const h = await openEditor(pages, { width: 1200, height: 900, viewport: { width: 800, height: 600 } });
    await h.page.keyboard.press("Control+1");
    const p = await at(h, 600, 450);
    await h.page.mouse.move(p.x + 40, p.y + 30);
    const under = async () => h.page.evaluate(([x, y]) => {
      const r = document.getElementById("cv").getBoundingClientRect();
      return [(x - r.left) / r.width * 1200, (y - r.top) / r.height * 900];
    }, [p.x + 40, p.y + 30]);
    const before = await under();
    for (const dy of [-100, -100, -100, 50]) {
      await h.page.keyboard.down("Control");
      await h.page.mouse.wheel(0, dy);
      await h.page.keyboard.up("Control");
      await h.settle();
      const now = await under();
      assert.ok(Math.abs(now[0] - before[0]) < 1 && Math.abs(now[1] - before[1]) < 1, `${now} vs ${before}`);
    }
    const want = Math.round(Math.exp(0.0025 * 250) * 100);
    assert.equal(await h.text("#zoom-label"), `${want}%`);
  });

  it("toggles between fit and 100 % on the zoom label and steps with the buttons", async () => {
    const h = await openEditor(pages, { width: 1200, height: 900, viewport: { width: 800, height: 600 } });
    const fitLabel = await h.text("#zoom-label");
    assert.equal(fitLabel, "48%");
    await h.page.click("#zoom-label");
    assert.equal(await h.text("#zoom-label"), "100%");
    await h.page.click("#zoom-label");
    assert.equal(await h.text("#zoom-label"), fitLabel);
    await h.page.click("#zoom-in");
    assert.equal(await h.text("#zoom-label"), "50%");
    await h.page.click("#zoom-out");
    assert.equal(await h.text("#zoom-label"), "33%");
    assert.equal(await focused(h), "zoom-out", "status-bar buttons keep the focus");
  });

  it("lays out again 60 ms after the last resize, keeping the zoom", async () => {
    const h = await openEditor(pages, { width: 1200, height: 900, viewport: { width: 800, height: 600 }, clock: true });
    const w0 = await h.page.evaluate(() => document.getElementById("cv").getBoundingClientRect().width);
    // Wipe the canvas: only a new layout paints it again.
    const wipe = () => h.page.evaluate(() => { const c = document.getElementById("cv"); c.getContext("2d").clearRect(0, 0, c.width, c.height); });
    const painted = () => h.page.evaluate(() => document.getElementById("cv").getContext("2d").getImageData(5, 5, 1, 1).data[3] === 255);
    await wipe();
    // The browser's own resize event arrives when it likes: wait for it, so it cannot restart the delay
    // later than the test expects.
    await h.page.evaluate(() => { window.__resized = false; window.addEventListener("resize", () => { window.__resized = true; }, { once: true }); });
    await h.page.setViewportSize({ width: 1000, height: 700 });
    await waitFor("the resize event", () => h.page.evaluate(() => window.__resized));
    await h.advance(40);
    await h.page.evaluate(() => window.dispatchEvent(new Event("resize")));
    await h.advance(50);
    assert.equal(await painted(), false, "the second resize restarted the delay");
    await h.advance(15);
    assert.equal(await painted(), true, "laid out 60 ms after the last resize");
    assert.equal(await h.page.evaluate(() => document.getElementById("cv").getBoundingClientRect().width), w0);
    assert.equal(await h.text("#zoom-label"), "48%", "not fitted again");
  });

  it("caps the backing store at high zoom instead of going blank", async () => {
    const bytes = image(3000, 2000, (x) => (x < 1500 ? [0, 200, 0, 255] : [0, 0, 200, 255]));
    const h = await openEditor(pages, { width: 3000, height: 2000, bytes, viewport: { width: 800, height: 600 } });
    await h.page.evaluate(() => window.__bxMenu("zoom-100"));
    for (let i = 0; i < 8; i++) await h.page.keyboard.press("Control+=");
    assert.equal(await h.text("#zoom-label"), "800%");
    const m = await h.page.evaluate(() => {
      const c = document.getElementById("cv");
      const px = [...c.getContext("2d").getImageData(10, 10, 1, 1).data];
      return { bw: c.width, bh: c.height, css: c.getBoundingClientRect().width, px };
    });
    assert.ok(m.bw <= 16384 && m.bw * m.bh <= 64 * 1024 * 1024, `${m.bw} × ${m.bh}`);
    assert.equal(m.css, 24000);
    assert.deepEqual(m.px, [0, 200, 0, 255], "still drawn");
    assert.deepEqual(h.problems(), []);
  });
});
