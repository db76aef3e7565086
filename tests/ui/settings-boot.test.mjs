// Settings page: the boot sequence, tabs (address fragment and __bxTab) and the update line.
import { it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject, deferred } from "./harness/index.mjs";
import { openSettings, updateStatus } from "./settings-helpers.mjs";

const pages = usePages();
const TABS = ["general", "capture", "output", "editor", "about"];

const shownTab = (h) => h.page.evaluate((tabs) => {
  const shown = tabs.filter((t) => !document.getElementById("tab-" + t).classList.contains("hidden")
    && getComputedStyle(document.getElementById("tab-" + t)).display !== "none");
  const selected = [...document.querySelectorAll(".tab[data-tab]")]
    .filter((b) => b.getAttribute("aria-selected") === "true").map((b) => b.dataset.tab);
  return { shown, selected };
}, TABS);

it("boots in order and shows what each answer carries", async () => {
  const h = await openSettings(pages, { handlers: { update_status: updateStatus("up-to-date") } });
  assert.deepEqual(h.bridge.commands.map((c) => c.command),
    ["platform_name", "app_version", "get_settings", "preview_file_name", "settings_notices", "update_status"]);
  assert.deepEqual(h.bridge.callsOf("plugin:event|listen").map((c) => c.args.event), ["update-status"]);
  assert.equal(await h.text("#version"), "Version 0.3.1");
  assert.equal(await h.page.title(), "Brevix Settings");
  assert.equal(await h.text("#update-text"), "You're up to date (version 0.3.1)");
  const caps = await h.page.locator(".mod-cap").allTextContents();
  assert.ok(caps.length >= 3 && caps.every((c) => c === "Ctrl"), String(caps));
  assert.deepEqual(h.problems(), []);
  await h.close();
});

for (const step of ["platform_name", "app_version", "get_settings", "update_status"]) {
  it(`stops the boot where ${step} is refused`, async () => {
    const h = await openSettings(pages, { handlers: { [step]: reject("no") } });
    const order = ["platform_name", "app_version", "get_settings", "update_status"];
    const called = h.bridge.commands.map((c) => c.command).filter((c) => order.includes(c));
    assert.deepEqual(called, order.slice(0, order.indexOf(step) + 1));
    const booted = order.indexOf(step);
    assert.equal(await h.text("#version"), booted > 1 ? "Version 0.3.1" : "Version …");
    assert.equal(await h.text("#shortcut-display"), booted > 2 ? "Ctrl + `" : "…");
    assert.equal(await h.page.locator("#show-toast").isDisabled(), booted <= 2);
    assert.equal(await h.text("#update-text"), "Not checked yet");
    await h.close();
  });
}

for (const [hash, tab] of [[undefined, "general"], ["about", "about"], ["output", "output"], ["", "general"], ["nonsense", "general"], ["About", "general"]]) {
  it(`starts on ${tab} for the address fragment ${JSON.stringify(hash)}`, async () => {
    const h = await openSettings(pages, { hash });
    assert.deepEqual(await shownTab(h), { shown: [tab], selected: [tab] });
    await h.close();
  });
}

it("switches tabs by button and by __bxTab, without reloading or saving", async () => {
  const h = await openSettings(pages, { hash: "output" });
  await h.page.fill("#pattern", "half typed");
  await h.page.click('.tab[data-tab="capture"]');
  assert.deepEqual(await shownTab(h), { shown: ["capture"], selected: ["capture"] });
  await h.page.evaluate(() => window.__bxTab("about"));
  assert.deepEqual(await shownTab(h), { shown: ["about"], selected: ["about"] });
  // The native side's call, with its guard, exactly as it evaluates it.
  await h.page.evaluate('window.__bxTab && window.__bxTab("editor")');
  assert.deepEqual(await shownTab(h), { shown: ["editor"], selected: ["editor"] });
  await h.page.evaluate(() => window.__bxTab("tab-about\" onclick=\"x"));
  assert.deepEqual(await shownTab(h), { shown: ["general"], selected: ["general"] });
  assert.equal(await h.page.inputValue("#pattern"), "half typed", "page state kept");
  assert.equal(h.bridge.callsOf("get_settings").length, 1);
  await h.close();
});

const LINES = [
  [updateStatus("checking"), "Checking…", "", false, true],
  [updateStatus("up-to-date", { current: "0.3.1" }), "You're up to date (version 0.3.1)", "ok", false, false],
  [updateStatus("available", { version: "0.4.0" }), "Version 0.4.0 is available", "ok", true, false],
  [updateStatus("downloading", { downloaded: 10, total: 100 }), "Downloading update…", "", false, true],
  [updateStatus("installing"), "Installing update…", "", false, true],
  [updateStatus("error", { message: "manifest: HTTP 404" }), "manifest: HTTP 404", "error", false, false],
  [updateStatus("error", { message: "" }), "Couldn't check for updates", "error", false, false],
  [{ state: "error" }, "Couldn't check for updates", "error", false, false],
  [updateStatus("idle"), "Not checked yet", "", false, false],
  [updateStatus(""), "Not checked yet", "", false, false],
  [updateStatus("paused"), "Not checked yet", "", false, false],
];

it("renders the update line for each state, from events as they come", async () => {
  const h = await openSettings(pages, { hash: "about" });
  for (const [record, text, tone, install, checkDisabled] of LINES) {
    await h.bridge.emit("update-status", record);
    const line = await h.page.locator("#update-text").evaluate((el) => [el.textContent, el.className]);
    const label = JSON.stringify(record.state);
    assert.equal(line[0], text, label);
    assert.equal(line[1].includes("ok"), tone === "ok", label);
    assert.equal(line[1].includes("error"), tone === "error", label);
    assert.equal(await h.visible("#update-install-btn"), install, label);
    assert.equal(await h.page.locator("#update-check-btn").isDisabled(), checkDisabled, label);
  }
  await h.close();
});

it("checks on request, shows the states meanwhile and the final record", async () => {
  const done = deferred();
  const h = await openSettings(pages, { hash: "about", handlers: { update_check: () => done.promise, update_open_window: null } });
  await h.page.click("#update-check-btn");
  await h.bridge.emit("update-status", updateStatus("checking"));
  assert.equal(await h.page.locator("#update-check-btn").isDisabled(), true);
  done.resolve(updateStatus("available", { version: "0.4.0" }));
  await h.settle();
  assert.equal(await h.text("#update-text"), "Version 0.4.0 is available");
  await h.page.click("#update-install-btn");
  await h.settle();
  assert.equal(h.bridge.callsOf("update_open_window").length, 1);
  await h.close();
});

it("shows a refused check as an error, and outside texts never as markup", async () => {
  const h = await openSettings(pages, { hash: "about", handlers: { update_check: reject("network down <b>now</b>") } });
  await h.page.click("#update-check-btn");
  await h.settle();
  assert.equal(await h.text("#update-text"), "network down <b>now</b>");
  assert.equal(await h.page.locator("#update-text").evaluate((el) => el.classList.contains("error")), true);
  assert.equal(await h.page.locator("#update-check-btn").isDisabled(), false);
  await h.bridge.emit("update-status", updateStatus("available", { version: '<img id="injected" src=x>' }));
  assert.equal(await h.text("#update-text"), 'Version <img id="injected" src=x> is available');
  assert.equal(await h.page.locator("#injected").count(), 0);
  await h.close();
});
