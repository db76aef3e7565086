// The resident application under Xvfb: closing the settings window keeps it running, `quit_app` ends it
// with 0, and `save_settings` writes the file and registers the new shortcut, which a real key press
// (xdotool) then fires; refused or unstored saves leave the old shortcut working.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { Driver, freshHome, startBrevix, waitFor, withDeadline } from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
assert.ok(bin, 'BREVIX_BIN names the program under test');

const started = [];
after(async () => {
  for (const p of started.splice(0)) {
    if (p.running()) p.child.kill('SIGKILL');
    await p.exited;
  }
});

async function launch(home, args = []) {
  const socket = home.socket();
  const proc = startBrevix(bin, args, home.env({ BREVIX_TEST_SOCKET: socket }));
  started.push(proc);
  const driver = new Driver(socket);
  await Promise.race([
    driver.connect(),
    proc.exited.then((r) => { throw new Error(`exited early with ${r.code}: ${r.stderr}`); }),
  ]);
  return { proc, driver };
}

const settingsFile = (home) => path.join(home.root, '.config', 'Brevix', 'settings.json');
const key = (...keys) => execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);

async function pageReady(driver) {
  await waitFor('the settings page', () => driver.eval('settings',
    'return document.readyState === "complete" && !!window.__BREVIX__;'));
}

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

async function stop({ proc, driver }) {
  await driver.quit();
  driver.close();
  const r = await withDeadline(proc.exited, 20000, 'quit');
  assert.equal(r.code, 0, r.stderr);
}

test('closing the settings window keeps Brevix running; quit_app ends it with code 0', async () => {
  const home = freshHome();
  try {
    const run = await launch(home);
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
    run.driver.close();
  } finally {
    home.remove();
  }
});

test('save_settings writes the file and registers the new shortcut; failed saves keep the old one', async () => {
  const home = freshHome();
  try {
    const run = await launch(home);
    await pageReady(run.driver);

    const saved = await saveShortcut(run.driver, 'Control+Shift+KeyY');
    assert.equal(saved.ok?.shortcut, 'Control+Shift+KeyY', JSON.stringify(saved));
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(home), 'utf8')).shortcut, 'Control+Shift+KeyY');
    await captureFiresOn(run.driver, 'ctrl+shift+y');

    // A text the parser refuses: rejected, file unchanged, old shortcut still fires.
    const refused = await saveShortcut(run.driver, 'Control+Nope');
    assert.equal(refused.error, 'invalid shortcut "Control+Nope": unknown key "Nope"');
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(home), 'utf8')).shortcut, 'Control+Shift+KeyY');
    await pageReady(run.driver);
    await captureFiresOn(run.driver, 'ctrl+shift+y');

    // The file cannot be replaced (a folder stands in its place): rejected after the new shortcut was
    // registered, which must then give way to the old one again.
    fs.rmSync(settingsFile(home));
    fs.mkdirSync(settingsFile(home));
    const unstored = await saveShortcut(run.driver, 'Control+Shift+KeyH');
    assert.ok(unstored.error, JSON.stringify(unstored));
    await pageReady(run.driver);
    await captureFiresOn(run.driver, 'ctrl+shift+y');

    await stop(run);
  } finally {
    home.remove();
  }
});
