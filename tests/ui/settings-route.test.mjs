// Settings page: how the shortcut reaches Brevix (its own grab, a desktop binding, a binding the user
// makes, none), a shortcut that is not active with its retry, and a desktop without a tray.
import { it } from "node:test";
import assert from "node:assert/strict";
import { usePages, reject } from "./harness/index.mjs";
import { openSettings, DEFAULTS } from "./settings-helpers.mjs";

const pages = usePages();

const SWAY_LINE = "bindsym Ctrl+grave exec '/opt/Brevix 2/brevix' --capture";

async function shortcutCard(h) {
  return {
    hint: (await h.visible("#shortcut-hint")) ? await h.text("#shortcut-hint") : null,
    route: (await h.visible("#shortcut-route-text")) ? await h.text("#shortcut-route-text") : null,
    line: (await h.visible("#shortcut-line")) ? await h.page.inputValue("#shortcut-line") : null,
    tip: await h.visible("#shortcut-command-tip"),
    error: await h.visible("#shortcut-error"),
  };
}

const cases = [
  {
    name: "its own grab",
    notices: [],
    card: { hint: "Global: works in any app", route: null, line: null, tip: false, error: false },
  },
  {
    name: "a desktop binding",
    notices: [{ kind: "shortcut-route", route: "desktop_binding", text: "Settings › Keyboard › Custom Shortcuts" }],
    card: {
      hint: "Global: bound in your desktop's keyboard settings",
      route: "Brevix keeps it there for you: Settings › Keyboard › Custom Shortcuts",
      line: null, tip: true, error: false,
    },
  },
  {
    name: "a binding the user makes",
    notices: [{ kind: "shortcut-route", route: "user_binding", text: SWAY_LINE }],
    card: {
      hint: "Your desktop binds global keys itself", route: "Add this to your desktop's key bindings:",
      line: SWAY_LINE, tip: true, error: false,
    },
  },
  {
    name: "no way at all",
    notices: [{ kind: "shortcut-route", route: "unavailable", text: "the desktop has no global shortcut service" }],
    card: {
      hint: "Not global on this desktop", route: "the desktop has no global shortcut service",
      line: null, tip: false, error: false,
    },
  },
  {
    name: "a route while the shortcut is not active",
    notices: [
      { kind: "shortcut", text: "This shortcut is not active: the desktop refused it" },
      { kind: "shortcut-route", route: "unavailable", text: "the desktop refused it" },
    ],
    card: { hint: null, route: null, line: null, tip: false, error: true },
  },
];

for (const c of cases) {
  it(`says which way the shortcut works: ${c.name}`, async () => {
    const h = await openSettings(pages, { handlers: { settings_notices: () => c.notices } });
    assert.deepEqual(await shortcutCard(h), c.card);
    assert.deepEqual(h.problems(), []);
    await h.close();
  });
}

it("copies the line the user has to add", async () => {
  const h = await openSettings(pages, {
    handlers: { settings_notices: () => [{ kind: "shortcut-route", route: "user_binding", text: SWAY_LINE }] },
    context: { permissions: ["clipboard-read", "clipboard-write"] },
  });
  assert.equal(await h.page.locator("#shortcut-line").isEditable(), false, "read-only, but selectable");
  await h.page.click("#copy-line");
  await h.settle();
  assert.deepEqual(await h.status(), { text: "Copied", error: false });
  assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()), SWAY_LINE);
  assert.deepEqual(h.saves(), []);
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("tries a shortcut that is not active again, and shows the answer", async () => {
  const notices = [{ kind: "shortcut", text: "This shortcut is not active: taken by another program" }];
  let refuse = true;
  const h = await openSettings(pages, {
    handlers: {
      settings_notices: () => [...notices],
      save_settings: ({ settings }) => (refuse ? reject("taken by another program") : settings),
    },
  });
  assert.equal(await h.text("#retry-shortcut"), "Try again");
  await h.page.click("#retry-shortcut");
  await h.settle();
  assert.deepEqual(h.saves(), [{ ...DEFAULTS }], "the same record: the native side registers it again");
  assert.deepEqual(await h.status(), { text: "taken by another program", error: true });
  assert.equal(await h.visible("#shortcut-error"), true);

  refuse = false;
  notices.length = 0;  // the other program has let go
  await h.page.click("#retry-shortcut");
  await h.settle();
  assert.equal(h.saves().length, 2);
  assert.equal(await h.visible("#shortcut-error"), false);
  assert.equal(await h.text("#shortcut-hint"), "Global: works in any app");
  assert.deepEqual(h.problems(), []);
  await h.close();
});

it("tells how to come back where no tray shows the icon", async () => {
  const tray = "Brevix lives in the system tray. Click its icon for Capture, Settings and Quit, or open the app "
    + "again to come back here.";
  const h = await openSettings(pages);
  assert.equal(await h.text("#tray-tip"), tray);
  assert.equal(await h.visible("#tray-tip"), true);
  assert.equal(await h.visible("#no-tray-tip"), false);
  await h.close();

  const h2 = await openSettings(pages, { handlers: { settings_notices: [{ kind: "no-tray", text: "" }] } });
  assert.equal(await h2.visible("#tray-tip"), false);
  assert.equal(await h2.visible("#no-tray-tip"), true);
  assert.equal(await h2.text("#no-tray-tip"), "This desktop shows no system tray, so Brevix has no icon here. To come "
    + "back to these settings, open Brevix again from the app menu or run brevix.");
  assert.deepEqual(h2.problems(), []);
  await h2.close();
});
