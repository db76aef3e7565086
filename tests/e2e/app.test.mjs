// The resident application under Xvfb: closing the settings window keeps it running, `quit_app` ends it
// with 0, and `save_settings` writes the file and registers the new shortcut, which a real key press
// (xdotool) then fires; refused or unstored saves leave the old shortcut working.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';

import { launchBrevix, settingsPageReady, waitFor, withBrevix, withDeadline } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const key = (...keys) => execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);

const pageReady = (driver) => waitFor('the settings page', () => settingsPageReady(driver));

// Saves the live settings with another shortcut; the answer, or the rejection text.
async function saveShortcut(driver, shortcut) {
  return driver.eval('settings', `
    const { invoke } = window.__BREVIX__;
    const s = await invoke("get_settings");
    s.shortcut = ${JSON.stringify(shortcut)};
    try { return { ok: await invoke("save_settings", { settings: s }) }; }
    catch (e) { return { error: String(e) }; }`);
}

async function overlayShown(driver) {
  return (await driver.windows()).some((w) => w.label.startsWith('overlay-') && w.visible);
}

// A press of the shortcut starts a capture (its overlays come up); Escape ends it again.
async function captureFiresOn(driver, keys) {
  key(keys);
  await waitFor(`a capture started by ${keys}`, () => overlayShown(driver));
  key('Escape');
  await waitFor('the capture to end', async () => !(await overlayShown(driver)));
}

test('closing the settings window keeps Brevix running; quit_app ends it with code 0', async () => {
  const run = await launchBrevix();
  try {
    await pageReady(run.driver);
    const overlays = (await run.driver.windows()).filter((w) => w.label.startsWith('overlay-'));
    assert.ok(overlays.length >= 1, 'the start-up routine prepared an overlay per monitor');

    await run.driver.eval('settings', 'setTimeout(() => window.__BREVIX__.window.current.close(), 20); return true;');
    await waitFor('the settings window to go', async () =>
      !(await run.driver.windows()).some((w) => w.label === 'settings'));
    assert.ok(run.proc.running(), 'still running without the settings window');
    assert.equal((await run.driver.request({ op: 'ping' })).ok, true);

    // No page is left but the hidden overlays; one of them asks to quit.
    await run.driver.eval(overlays[0].label,
      'setTimeout(() => window.__BREVIX__.invoke("quit_app"), 20); return true;');
    const r = await withDeadline(run.proc.exited, 20000, 'quit_app');
    assert.equal(r.code, 0, r.stderr);
  } finally {
    await run.stop();
  }
});

test('save_settings writes the file and registers the new shortcut; failed saves keep the old one', async () => {
  await withBrevix({}, async ({ driver, settingsFile }) => {
    const saved = await saveShortcut(driver, 'Control+Shift+KeyY');
    assert.equal(saved.ok?.shortcut, 'Control+Shift+KeyY', JSON.stringify(saved));
    assert.equal(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).shortcut, 'Control+Shift+KeyY');
    await captureFiresOn(driver, 'ctrl+shift+y');

    // A text the parser refuses: rejected, file unchanged, old shortcut still fires.
    const refused = await saveShortcut(driver, 'Control+Nope');
    assert.equal(refused.error, 'invalid shortcut "Control+Nope": unknown key "Nope"');
    assert.equal(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).shortcut, 'Control+Shift+KeyY');
    await pageReady(driver);
    await captureFiresOn(driver, 'ctrl+shift+y');

    // The file cannot be replaced (a folder stands in its place): rejected after the new shortcut was
    // registered, which must then give way to the old one again.
    fs.rmSync(settingsFile);
    fs.mkdirSync(settingsFile);
    const unstored = await saveShortcut(driver, 'Control+Shift+KeyH');
    assert.ok(unstored.error, JSON.stringify(unstored));
    await pageReady(driver);
    await captureFiresOn(driver, 'ctrl+shift+y');
  });
});
