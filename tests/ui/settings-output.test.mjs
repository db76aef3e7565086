// Settings page: the file-name field (preview, 600 ms save, save on leaving), tokens, format and quality.
import { it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject } from "./harness/index.mjs";
import { openSettings, DEFAULT_PATTERN } from "./settings-helpers.mjs";

const pages = usePages();

async function openOutput(opts) {
  const h = await openSettings(pages, { hash: "output", ...opts });
  h.previews = () => h.bridge.callsOf("preview_file_name").map((c) => c.args);
  return h;
}

it("previews every edit at once and saves 600 ms after the last one", async () => {
  const h = await openOutput();
  assert.deepEqual(h.previews(), [{ pattern: DEFAULT_PATTERN, format: "png" }], "the boot's rendering");
  assert.equal(await h.text("#pattern-preview"), "brevix-yyyyMMdd-HHmmss.png");

  await h.page.fill("#pattern", "");
  await h.page.keyboard.type("ab");
  await h.settle();
  assert.deepEqual(h.previews().slice(1).map((p) => p.pattern), ["", "a", "ab"]);
  assert.equal(await h.text("#pattern-preview"), "ab.png");
  await h.advance(599);
  assert.deepEqual(h.saves(), []);
  await h.page.keyboard.type("c");
  await h.advance(599);
  assert.deepEqual(h.saves(), [], "each edit restarts the wait");
  await h.advance(1);
  assert.deepEqual(h.saves().map((s) => s.filename_pattern), ["abc"]);
  await h.advance(5000);
  assert.equal(h.saves().length, 1);
  assert.equal(await h.page.inputValue("#pattern"), "abc");
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("saves at once on leaving the field, only when the text differs", async () => {
  const h = await openOutput();
  await h.page.focus("#pattern");
  await h.page.keyboard.press("End");
  await h.page.keyboard.type("-x");
  await h.page.locator("#pattern").blur();
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.filename_pattern), [DEFAULT_PATTERN + "-x"]);
  await h.advance(1000);
  assert.equal(h.saves().length, 1, "the pending timed save was dropped");

  await h.page.focus("#pattern");
  await h.page.keyboard.type("y");
  await h.page.keyboard.press("Backspace");
  await h.page.locator("#pattern").blur();
  await h.advance(1000);
  assert.equal(h.saves().length, 1, "same text as stored: nothing saved");
  await h.close();
});

it("keeps a cleared field empty while typing and shows the stored default after leaving it", async () => {
  const h = await openOutput();
  await h.page.fill("#pattern", "");
  await h.settle();
  assert.equal(await h.text("#pattern-preview"), "brevix-yyyyMMdd-HHmmss.png", "the default pattern's example");
  await h.advance(600);
  assert.deepEqual(h.saves().map((s) => s.filename_pattern), [""]);
  assert.equal(h.native.stored.filename_pattern, DEFAULT_PATTERN);
  assert.equal(await h.page.inputValue("#pattern"), "", "left alone while focused");
  await h.page.locator("#pattern").blur();
  await h.settle();
  assert.equal(h.saves().length, 2, "empty differs from the stored default");
  assert.equal(await h.page.inputValue("#pattern"), DEFAULT_PATTERN);
  await h.close();
});

it("inserts a token at the caret, over a selection, and counts it as an edit", async () => {
  const h = await openOutput({ initial: { filename_pattern: "shot--end" } });
  const tokens = await h.page.locator(".tokens .token").allTextContents();
  assert.deepEqual(tokens, ["{yyyy}", "{MM}", "{dd}", "{HH}", "{mm}", "{ss}", "{ms}", "{date}", "{time}", "{w}", "{h}"]);
  await h.page.focus("#pattern");
  await h.page.evaluate(() => document.getElementById("pattern").setSelectionRange(5, 5));
  await h.page.click("text={date}");
  await h.settle();
  assert.equal(await h.page.inputValue("#pattern"), "shot-{date}-end");
  const caret = await h.page.evaluate(() => {
    const f = document.getElementById("pattern");
    return [document.activeElement === f, f.selectionStart, f.selectionEnd];
  });
  assert.deepEqual(caret, [true, 11, 11]);
  assert.equal(h.previews().at(-1).pattern, "shot-{date}-end");

  await h.page.evaluate(() => document.getElementById("pattern").setSelectionRange(0, 4));
  await h.page.click("text={w}");
  assert.equal(await h.page.inputValue("#pattern"), "{w}-{date}-end");
  await h.advance(600);
  assert.deepEqual(h.saves().map((s) => s.filename_pattern), ["{w}-{date}-end"]);
  await h.close();
});

it("empties the example when the preview is refused", async () => {
  const h = await openOutput({
    handlers: { preview_file_name: ({ pattern }) => (pattern.includes("/") ? reject("bad name") : pattern) },
  });
  assert.notEqual(await h.text("#pattern-preview"), "");
  await h.page.fill("#pattern", "a/b");
  await h.settle();
  assert.equal(await h.text("#pattern-preview"), "");
  assert.equal((await h.status()).text, "", "nothing else shown");
  await h.close();
});

it("shows outside texts as text, never as markup", async () => {
  const evil = '<img src=x id="injected">';
  const h = await openOutput({
    initial: { save_dir: "/tmp/" + evil, filename_pattern: evil },
    handlers: { preview_file_name: ({ pattern }) => pattern },
  });
  assert.equal(await h.text("#pattern-preview"), evil);
  assert.equal(await h.page.inputValue("#save-dir"), "/tmp/" + evil);
  assert.equal(await h.page.locator("#injected").count(), 0);
  await h.close();
});

it("saves the format, and shows the quality row once JPEG is stored", async () => {
  const h = await openOutput();
  const pressed = () => h.page.locator(".seg[data-format]").evaluateAll((bs) => bs.map((b) => [b.dataset.format, b.getAttribute("aria-pressed")]));
  assert.deepEqual(await pressed(), [["png", "true"], ["jpg", "false"]]);
  assert.equal(await h.visible("#quality-row"), false);
  await h.page.click(".seg[data-format=\"jpg\"]");
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.image_format), ["jpg"]);
  assert.deepEqual(await pressed(), [["png", "false"], ["jpg", "true"]]);
  assert.equal(await h.visible("#quality-row"), true);
  assert.equal(h.previews().at(-1).format, "jpg", "rendering asks for the preview anew");
  await h.close();
});

it("shows a stored quality off the steps as stored and saves only a committed change", async () => {
  const h = await openOutput({ initial: { image_format: "jpg", jpeg_quality: 92 } });
  assert.equal(await h.text("#quality-value"), "92");
  assert.equal(Number(await h.page.inputValue("#quality")) % 5, 0, "the slider sits on a step");

  // Moving the handle: the number follows, nothing is saved until the change is committed.
  await h.page.locator("#quality").evaluate((el) => { el.value = "45"; el.dispatchEvent(new Event("input", { bubbles: true })); });
  await h.advance(1000);
  assert.equal(await h.text("#quality-value"), "45");
  assert.deepEqual(h.saves(), []);
  await h.page.locator("#quality").evaluate((el) => el.dispatchEvent(new Event("change", { bubbles: true })));
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.jpeg_quality), [45]);

  // One key step commits at once.
  await h.page.focus("#quality");
  await h.page.keyboard.press("ArrowRight");
  await h.settle();
  assert.deepEqual(h.saves().map((s) => s.jpeg_quality), [45, 50]);
  assert.equal(typeof h.saves()[1].jpeg_quality, "number");
  assert.equal(await h.text("#quality-value"), "50");
  await h.close();
});
