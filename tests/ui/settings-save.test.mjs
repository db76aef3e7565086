// Settings page: the save chain, its recovery after a rejection, the status line and the clipboard note.
import { it } from "node:test";
import assert from "node:assert/strict";
import { usePages, deferred, reject } from "./harness/index.mjs";
import { openSettings, DEFAULTS, KEYS, normalise } from "./settings-helpers.mjs";

const pages = usePages();

it("keeps every control inert until the stored record has arrived", async () => {
  const record = deferred();
  const h = await openSettings(pages, { handlers: { get_settings: () => record.promise } });
  assert.equal(await h.text("#shortcut-display"), "…");
  for (const sel of ["#show-toast", "#record-btn", "#reset-shortcut", "#pattern", "#quality", ".seg >> nth=0"]) {
    assert.equal(await h.page.locator(sel).isDisabled(), true, sel);
  }
  // A click that got through anyway (script, assistive tech) must not save a partial record.
  await h.page.evaluate(() => {
    const el = document.getElementById("show-toast");
    el.disabled = false; el.click(); el.disabled = true;
  });
  await h.settle();
  assert.deepEqual(h.saves(), []);

  record.resolve({ ...DEFAULTS });
  await h.settle();
  assert.equal(await h.text("#shortcut-display"), "Ctrl + `");
  await h.page.click("#autostart");
  await h.settle();
  assert.deepEqual(h.saves(), [{ ...DEFAULTS, show_toast: true, autostart: true }]);
  assert.deepEqual(Object.keys(h.saves()[0]), KEYS, "whole record, in field order");
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("saves quick changes one after another, each on top of the answer before it", async () => {
  const answers = [deferred(), deferred()];
  let n = 0;
  const h = await openSettings(pages, { handlers: { save_settings: () => answers[n++].promise } });
  await h.page.click("#show-toast");
  await h.page.click("#autostart");
  await h.settle();
  assert.equal(h.saves().length, 1, "the second waits for the first");
  assert.deepEqual(h.saves()[0], { ...DEFAULTS, show_toast: false });

  // The native side answers a record that differs from what was sent: that is the truth.
  const first = { ...DEFAULTS, show_toast: false, skipped_version: "0.4.0" };
  answers[0].resolve(first);
  await h.settle();
  assert.equal((await h.status()).text, "Saved");
  assert.equal(h.saves().length, 2);
  assert.deepEqual(h.saves()[1], { ...first, autostart: true });

  answers[1].resolve({ ...first, autostart: true });
  await h.settle();
  assert.equal(await h.checked("#autostart"), true);
  assert.equal(await h.checked("#show-toast"), false);
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("after a rejected save shows the text, restores the controls and goes on with the next change", async () => {
  const gate = deferred();
  let n = 0;
  const h = await openSettings(pages, {
    handlers: {
      save_settings: async ({ settings }) => {
        if (n++ === 0) { await gate.promise; return reject("settings: No space left on device"); }
        return normalise(settings);
      },
    },
  });
  await h.page.click("#show-tray");   // rejected
  await h.page.click("#autostart");   // queued behind it
  await h.settle();
  assert.equal(await h.checked("#show-tray"), false, "the switch shows the change while it is saved");
  gate.resolve();
  await h.settle();

  assert.equal(h.saves().length, 2);
  assert.deepEqual(h.saves()[1], { ...DEFAULTS, autostart: true }, "built on the last good record");
  assert.equal(await h.checked("#show-tray"), true, "back to the stored value");
  assert.equal(await h.checked("#autostart"), true);
  // The second answer replaced the error with "Saved"; it clears after 2200 ms.
  assert.deepEqual(await h.status(), { text: "Saved", error: false });
  await h.advance(2199);
  assert.equal((await h.status()).text, "Saved");
  await h.advance(1);
  assert.equal((await h.status()).text, "");
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("shows an error for 5000 ms, and a new message restarts the count", async () => {
  const h = await openSettings(pages, { handlers: { save_settings: reject("failed to register shortcut") } });
  await h.page.click("#show-toast");
  await h.settle();
  assert.deepEqual(await h.status(), { text: "failed to register shortcut", error: true });
  assert.equal(await h.checked("#show-toast"), true);
  await h.advance(4000);
  assert.equal((await h.status()).text, "failed to register shortcut");

  h.bridge.handle("open_save_dir", reject("can't open /nowhere"));
  await h.page.click('.tab[data-tab="output"]');
  await h.page.click("#open-dir-btn");
  await h.settle();
  await h.advance(4999);
  assert.deepEqual(await h.status(), { text: "can't open /nowhere", error: true });
  await h.advance(1);
  assert.deepEqual(await h.status(), { text: "", error: false });
  await h.close();
});

it("tells why clipboard copy stays on, until the next answered change", async () => {
  let fail = false;
  const h = await openSettings(pages, {
    handlers: { save_settings: ({ settings }) => (fail ? reject("disk full") : normalise(settings)) },
  });
  await h.page.click('.tab[data-tab="capture"]');
  assert.equal(await h.visible("#dest-warning"), false);

  await h.page.click("#dest-copy");
  await h.settle();
  assert.equal(h.saves()[0].copy_to_clipboard, false);
  assert.equal(await h.checked("#dest-copy"), true, "the answer keeps it on");
  assert.equal(await h.visible("#dest-warning"), true);
  assert.equal(await h.text("#dest-warning"), "At least one option is needed, so clipboard copy stays on.");
  assert.equal((await h.status()).text, "Saved");

  fail = true;
  await h.page.click("#dest-editor");
  await h.settle();
  assert.equal(await h.visible("#dest-warning"), true, "a rejected change leaves the note");
  assert.equal(await h.checked("#dest-editor"), false);

  fail = false;
  await h.page.click("#dest-save");
  await h.settle();
  assert.equal(await h.visible("#dest-warning"), false);
  assert.equal(await h.checked("#dest-save"), true);
  await h.close();
});

it("binds every switch and checkbox to its key, the editor key to both of its controls", async () => {
  const h = await openSettings(pages);
  const cases = [
    ["general", "#show-toast", "show_toast"], ["general", "#autostart", "autostart"],
    ["general", "#show-tray", "show_tray_icon"], ["capture", "#dest-save", "save_enabled"],
    ["capture", "#dest-editor", "open_editor"], ["editor", "#editor-toggle", "open_editor"],
    ["about", "#auto-updates", "auto_check_updates"],
  ];
  for (const [tab, sel, key] of cases) {
    const before = h.native.stored[key];
    await h.page.click(`.tab[data-tab="${tab}"]`);
    await h.page.click(sel);
    await h.settle();
    assert.equal(h.saves().at(-1)[key], !before, sel);
    assert.equal(h.native.stored[key], !before, sel);
  }
  assert.equal(await h.checked("#editor-toggle"), await h.checked("#dest-editor"));
  assert.equal(await h.checked("#dest-editor"), false, "toggled twice");
  await h.close();
});

it("saves a chosen folder and ignores a cancelled choice", async () => {
  let answer = null;
  const h = await openSettings(pages, { handlers: { pick_save_dir: () => answer } });
  await h.page.click('.tab[data-tab="output"]');
  await h.page.click("#browse-btn");
  await h.settle();
  assert.deepEqual(h.saves(), []);
  assert.equal((await h.status()).text, "");

  answer = "/home/ada/Shots <b>x</b>";
  await h.page.click("#browse-btn");
  await h.settle();
  assert.equal(h.saves()[0].save_dir, answer);
  assert.equal(await h.page.inputValue("#save-dir"), answer);
  assert.equal(await h.page.getAttribute("#save-dir", "title"), answer);
  await h.close();
});

it("sends the plain commands of its buttons", async () => {
  const handlers = Object.fromEntries(
    ["start_capture_cmd", "open_image_in_editor", "open_website", "quit_app", "open_save_dir"].map((c) => [c, null]));
  const h = await openSettings(pages, { handlers });
  await h.page.click("#capture-btn");
  await h.page.click("#open-image-btn");
  await h.page.click("#quit-btn");
  await h.page.click('.tab[data-tab="about"]');
  await h.page.click("#website-btn");
  await h.settle();
  const sent = h.bridge.commands.map((c) => c.command).filter((c) => c in handlers);
  assert.deepEqual(sent, ["start_capture_cmd", "open_image_in_editor", "quit_app", "open_website"]);
  assert.deepEqual(h.saves(), []);
  await h.close();
});

it("shows what the native side has to tell: a kept settings file and a shortcut that is not active", async () => {
  const h = await openSettings(pages);
  await h.settle();
  assert.equal(await h.visible("#settings-notice"), false);
  assert.equal(await h.visible("#shortcut-error"), false);
  await h.close();

  const fileText = "Brevix could not read its settings file (x), so it started with the default settings.";
  const shortcutText = "This shortcut is not active: taken by another program";
  const notices = [{ kind: "settings-file", text: fileText }, { kind: "shortcut", text: shortcutText }];
  // Resetting to the same shortcut: the native side cannot register it and says so instead of saving.
  const h2 = await openSettings(pages, {
    handlers: { settings_notices: () => notices, save_settings: reject("taken by another program") },
  });
  await h2.settle();
  assert.equal(await h2.text("#settings-notice"), fileText);
  assert.equal(await h2.text("#shortcut-error-text"), shortcutText);
  assert.equal(await h2.visible("#shortcut-hint"), false, "never \"works in any app\" while not active");
  await h2.page.click("#reset-shortcut");
  await h2.settle();
  assert.deepEqual(await h2.status(), { text: "taken by another program", error: true });
  assert.equal(await h2.visible("#shortcut-error"), true);

  // Once the shortcut works again, the notices fetched after the next save take the error away.
  notices.pop();
  await h2.page.click("#show-toast");
  await h2.settle();
  assert.equal(await h2.visible("#shortcut-error"), false);
  assert.equal(await h2.text("#shortcut-hint"), "Global: works in any app");
  assert.equal(await h2.visible("#shortcut-hint"), true);
  assert.equal(await h2.visible("#settings-notice"), true, "the kept file is told for the whole run");
  assert.deepEqual(h2.problems(), []);
  await h2.close();
});
