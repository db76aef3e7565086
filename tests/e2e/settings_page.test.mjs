// The settings page in a real WebKitGTK window: it shows the stored settings, saves a change to the
// settings file, switches tabs through the page hook the native side calls, and records shortcuts from
// key presses that come from the X server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';

import { freshHome, settingsPath, waitFor, withBrevix, xdotool } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const STORED = {
  shortcut: 'Control+Alt+KeyB',
  copy_to_clipboard: true,
  save_enabled: true,
  open_editor: false,
  save_dir: '/tmp/brevix-e2e-shots',
  filename_pattern: 'e2e-{yyyy}{MM}',
  image_format: 'jpg',
  jpeg_quality: 75,
  show_toast: false,
  autostart: false,
  show_tray_icon: true,
  first_run_done: true,
  auto_check_updates: false,
  skipped_version: '',
};

// Runs body(driver, file) against a program started on a home whose settings file holds STORED.
const withSettingsWindow = (body) => withBrevix({ settings: STORED }, (run) => body(run.driver, run.settingsFile));

const stored = (file) => { try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return null; } };

test('the settings window shows, saves and switches tabs', async () => {
  await withSettingsWindow(async (driver, file) => {

    // The live settings, once the page has booted.
    const page = () => driver.eval('settings', `
      const $ = (id) => document.getElementById(id);
      return {
        shortcut: $('shortcut-display').textContent,
        pattern: $('pattern').value,
        folder: $('save-dir').value,
        toast: $('show-toast').checked,
        save: $('dest-save').checked,
        quality: $('quality-value').textContent,
        version: $('version').textContent,
        status: $('status').textContent,
        general: !$('tab-general').classList.contains('hidden'),
        about: !$('tab-about').classList.contains('hidden'),
        background: getComputedStyle(document.body).backgroundColor,
        logo: document.querySelector('.brand-logo').naturalWidth,
      };`);
    const first = await waitFor('the page to show the stored settings', async () => {
      const p = await page();
      return p.pattern === STORED.filename_pattern ? p : null;
    });
    assert.deepEqual(
      { shortcut: first.shortcut, folder: first.folder, toast: first.toast, save: first.save, quality: first.quality },
      { shortcut: 'Ctrl + Alt + B', folder: STORED.save_dir, toast: false, save: true, quality: '75' });
    assert.match(first.version, /^Version \d+\.\d+\.\d+/);
    assert.deepEqual([first.general, first.about], [true, false]);
    assert.equal(first.background, 'rgb(22, 23, 28)', 'the style sheet applies under the page policy');
    assert.equal(first.logo, 256, 'the logo loads');

    // A change goes through save_settings into the file.
    await driver.eval('settings', `document.getElementById('show-toast').click(); return true;`);
    await waitFor('show_toast saved to the file', () => {
      try { return JSON.parse(fs.readFileSync(file, 'utf8')).show_toast === true; } catch { return false; }
    });
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(saved, { ...STORED, show_toast: true });
    await waitFor('"Saved" on the page', async () => (await page()).status === 'Saved');

    // The hook, exactly as the native side evaluates it for "about"; the page keeps its state.
    await driver.eval('settings', `window.__bxTab && window.__bxTab("about"); return true;`);
    const after = await page();
    assert.deepEqual([after.general, after.about], [false, true]);
    assert.equal(after.toast, true);
  });
});

test('records shortcuts from real key presses, the Super key included', async () => {
  await withSettingsWindow(async (driver, file) => {
    await waitFor('the page to boot', () =>
      driver.eval('settings', `return !document.getElementById('record-btn').disabled;`));
    // Key presses go to the focused window.
    await waitFor('the settings window to have the focus', async () =>
      (await driver.windows()).some((w) => w.label === 'settings' && w.focused));
    for (const [keys, shortcut, shown] of [
      ['ctrl+shift+s', 'Control+Shift+KeyS', 'Ctrl + Shift + S'],
      ['super+F7', 'Super+F7', 'Super + F7'],
      ['alt+grave', 'Alt+Backquote', 'Alt + `'],
    ]) {
      await driver.eval('settings', `document.getElementById('record-btn').click(); return true;`);
      execFileSync('xdotool', ['key', keys]);
      await waitFor(`${shortcut} in the file`, () => stored(file)?.shortcut === shortcut);
      await waitFor(`"${shown}" on the page`, async () =>
        (await driver.eval('settings', `return document.getElementById('shortcut-display').textContent;`)) === shown);
    }
  });
});

// The shown window titled as the program's message boxes are, or null.
const messageBox = () => {
  try { return xdotool('search', '--onlyvisible', '--name', '^Brevix$').split('\n')[0] || null; } catch { return null; }
};

test('an unreadable settings file is kept beside the new one and told about once', async () => {
  const home = freshHome();
  try {
    const file = settingsPath(home);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const broken = '{\n  "show_toast": false,\n}\n';
    fs.writeFileSync(file, broken);
    await withBrevix({ home }, async ({ driver }) => {
      const box = await waitFor('the message box', messageBox);
      const kept = fs.readdirSync(path.dirname(file)).filter((n) => /^settings\.unreadable-\d{8}-\d{6}\.json$/.test(n));
      assert.equal(kept.length, 1, String(fs.readdirSync(path.dirname(file))));
      assert.equal(fs.readFileSync(path.join(path.dirname(file), kept[0]), 'utf8'), broken);

      const notice = await waitFor('the notice on the settings page', () => driver.eval('settings', `
        const el = document.getElementById('settings-notice');
        return el.classList.contains('hidden') ? null : el.textContent;`));
      assert.match(notice, /^Brevix could not read its settings file \(the settings text is not one JSON value: parse error at line 3, column 1: /);
      assert.ok(notice.endsWith(`The file was kept as ${path.join(path.dirname(file), kept[0])}.`), notice);

      // The start went on with the defaults and wrote them as a first run does.
      await waitFor('a fresh settings file', () => stored(file)?.first_run_done === true);
      xdotool('windowfocus', '--sync', box);
      await waitFor('the message box to close', () => {
        if (!messageBox()) return true;
        xdotool('key', '--window', box, 'Return');
        return false;
      }, { interval: 500 });
    });
  } finally {
    home.remove();
  }
});
