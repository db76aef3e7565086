// Dialogs hold up only the window they belong to, with real X input under Xvfb on two monitors: while
// one editor's Save As dialog is open that editor takes no drawing and another editor draws; a capture
// started while the folder chooser is open saves exactly the dragged region; "Quit" from the tray while a
// dialog is open ends the program.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  cancelDialog, dragInWindow, findXWindow, findXWindows, launchBrevix, openImageThroughDialog,
  pickTrayItem, settingsPageReady, storedSettings, waitFor, withDeadline, xdotool,
} from '../support/brevix_driver.mjs';
import { encodePng } from '../support/png.mjs';

const bin = process.env.BREVIX_BIN;
const fixture = process.env.BX_SCREEN_FIXTURE;
assert.ok(bin && fixture, 'BREVIX_BIN and BX_SCREEN_FIXTURE name the programs');

let holder;

before(async () => {
  // Keeps a connection, so the server does not reset and forget the monitors.
  holder = spawn(fixture, ['paint'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`screen fixture ended with ${code}`)));
  });
  execFileSync('xrandr', ['--setmonitor', 'bx-left', '800/211x600/158+0+0', 'screen']);
  execFileSync('xrandr', ['--setmonitor', 'bx-right', '800/211x600/158+800+0', 'none']);
});

after(() => holder?.kill());

const settingsFor = (home) => storedSettings({
  save_dir: path.join(home.root, 'shots'), filename_pattern: 'shot-{HH}{mm}{ss}', copy_to_clipboard: false,
});

async function launch() {
  const run = await launchBrevix({ bin, settings: settingsFor });
  await waitFor('the settings page', () => settingsPageReady(run.driver));
  return run;
}

const labels = async (driver) => (await driver.windows()).map((w) => w.label);
const hasUndo = (driver, label) => driver.eval(label, "return !document.getElementById('undo').disabled;");

// An editor window on a small image named `name`, moved to `x`, `y`; its label and X window.
async function openEditor(run, name, x, y) {
  const file = path.join(run.home.root, name);
  fs.writeFileSync(file, encodePng(160, 100, Buffer.alloc(160 * 100 * 4, 200)));
  const before = await labels(run.driver);
  await openImageThroughDialog(run.driver, file);
  const label = await waitFor(`the editor of ${name}`,
    async () => (await labels(run.driver)).find((l) => l.startsWith('editor-') && !before.includes(l)));
  await waitFor(`${label} loaded`, () => run.driver.eval(label,
    "return document.readyState === 'complete' && document.getElementById('cv').width === 160;"));
  const window = await waitFor(`the X window of ${name}`, () => findXWindow(`^${name} — `));
  xdotool('windowmove', '--sync', window, x, y);
  return { label, window };
}

// The X window's place and size on the screen.
function geometry(window) {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', window).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// Where a drag over the editor's canvas goes, in its window's coordinates.
async function canvasDrag(driver, label) {
  const r = await driver.eval(label, `const r = document.getElementById('cv').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];`);
  const [left, top, w, h] = r;
  return [[left + (w >> 2), top + (h >> 2)], [left + ((w * 3) >> 2), top + ((h * 3) >> 2)]];
}

test("one editor's Save As dialog leaves another editor drawing", async () => {
  const run = await launch();
  try {
    const a = await openEditor(run, 'a.png', 0, 0);
    const b = await openEditor(run, 'b.png', 820, 0);

    await run.driver.eval(a.label,
      "window.__picked = window.__BREVIX__.invoke('editor_pick_path', { width: 2, height: 2 }); return true;");
    const dialog = await waitFor('the Save As dialog', () => findXWindow('^Save screenshot$'));
    xdotool('windowmove', '--sync', dialog, 0, 330);

    const [from, to] = await canvasDrag(run.driver, b.label);
    dragInWindow(b.window, from, to);
    await waitFor('a shape drawn in the other editor', () => hasUndo(run.driver, b.label));

    const [fromA, toA] = await canvasDrag(run.driver, a.label);
    dragInWindow(a.window, fromA, toA);
    // The other editor answering a script proves the drag above has been dispatched by now.
    await waitFor('the events handled', () => hasUndo(run.driver, b.label));
    assert.equal(await hasUndo(run.driver, a.label), false, 'the dialog holds up its own editor');

    await cancelDialog('Save screenshot');
    assert.equal(await run.driver.eval(a.label, 'return await window.__picked;'), null);
    dragInWindow(a.window, fromA, toA);
    await waitFor('a shape drawn in its editor once the dialog closed', () => hasUndo(run.driver, a.label));
    await run.quit();
  } finally {
    await run.stop();
  }
});

test('a capture started while the folder chooser is open saves the dragged region', async () => {
  const run = await launch();
  try {
    const shots = path.join(run.home.root, 'shots');
    // Everything of ours on the first monitor: the second shows only the known pixels.
    const settings = await waitFor('the settings window', () => findXWindow('^Brevix Settings$'));
    xdotool('windowmove', '--sync', settings, 0, 0);
    await run.driver.eval('settings', "window.__dir = window.__BREVIX__.invoke('pick_save_dir'); return true;");
    const dialog = await waitFor('the folder chooser', () => findXWindow('^Choose screenshot folder$'));
    xdotool('windowmove', '--sync', dialog, 0, 40);

    await pickTrayItem(run.driver, 'capture');
    const overlays = async () => (await run.driver.windows()).filter((w) => w.label.startsWith('overlay-'));
    await waitFor('both overlays shown', async () => (await overlays()).filter((w) => w.visible).length === 2);
    for (const w of await overlays()) {
      await waitFor(`${w.label} armed`, () => run.driver.eval(w.label,
        'return document.documentElement.classList.contains("live");'));
    }
    for (const w of [settings, dialog]) {
      const g = geometry(w);
      assert.ok(g.x + g.width <= 1380 || g.y + g.height <= 440, `window ${w} over the region: ${JSON.stringify(g)}`);
    }
    xdotool('mousemove', 1380, 440, 'mousedown', 1, 'mousemove', 1480, 500, 'mousemove', 1580, 560, 'mouseup', 1);
    const file = await waitFor('the saved PNG', () => {
      const names = fs.existsSync(shots) ? fs.readdirSync(shots).filter((n) => n.endsWith('.png')) : [];
      return names.length ? path.join(shots, names[0]) : null;
    });
    assert.equal(execFileSync(fixture, ['check', file, '1380', '440'], { encoding: 'utf8' }).trim(), '200x120');
    await waitFor('the overlays hidden', async () => (await overlays()).every((w) => !w.visible));

    assert.ok(findXWindow('^Choose screenshot folder$'), 'the chooser is still open');
    await cancelDialog('Choose screenshot folder');
    assert.equal(await run.driver.eval('settings', 'return await window.__dir;'), null);
    await run.quit();
  } finally {
    await run.stop();
  }
});

test('Quit from the tray while a dialog is open ends the program', async () => {
  const run = await launch();
  try {
    const { label } = await openEditor(run, 'c.png', 0, 0);
    await run.driver.eval(label, "window.__BREVIX__.invoke('editor_pick_path', { width: 2, height: 2 }); return true;");
    await waitFor('the Save As dialog', () => findXWindow('^Save screenshot$'));
    // The program may end before it answers the request that ended it.
    await pickTrayItem(run.driver, 'quit').catch((e) => assert.match(String(e?.message ?? e), /connection closed/));
    const r = await withDeadline(run.proc.exited, 20000, 'the program ending');
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(findXWindows('^Save screenshot$'), []);
  } finally {
    await run.stop();
  }
});
