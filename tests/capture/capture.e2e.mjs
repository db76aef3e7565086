// The whole program under Xvfb with two monitors and known pixels on screen: the shortcut opens an
// overlay on each, a drag on the second saves a PNG and fills the clipboard with exactly that region,
// Escape, a right-click and the shortcut again each cancel, and with the editor on an editor opens.
// BX_COMPOSITOR names a compositing manager to run the same under.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { freshHome, launchBrevix, storedSettings, waitFor, xdotool } from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
const fixture = process.env.BX_SCREEN_FIXTURE;
assert.ok(bin && fixture, 'BREVIX_BIN and BX_SCREEN_FIXTURE name the programs');

let holder;
let compositor;
let run;
let home;
let shots;

before(async () => {
  // Painted first: it keeps a connection, so the server does not reset and forget the monitors.
  holder = spawn(fixture, ['paint'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`screen fixture ended with ${code}`)));
  });
  if (process.env.BX_COMPOSITOR) {
    compositor = spawn(process.env.BX_COMPOSITOR, [], { stdio: 'ignore' });
    await waitFor('a compositing manager',
      () => execFileSync(fixture, ['composited'], { encoding: 'utf8' }).trim() === 'yes');
  }
  execFileSync('xrandr', ['--setmonitor', 'bx-left', '800/211x600/158+0+0', 'screen']);
  execFileSync('xrandr', ['--setmonitor', 'bx-right', '800/211x600/158+800+0', 'none']);

  // Made here, as shots/ and the clipboard's copy are kept in it.
  home = freshHome();
  shots = path.join(home.root, 'shots');
  run = await launchBrevix({
    bin, home, args: ['--autostart'],
    settings: storedSettings({ save_dir: shots, filename_pattern: 'shot-{HH}{mm}{ss}' }),
  });
});

after(async () => {
  await run?.shutdown();
  compositor?.kill();
  holder?.kill();
  home?.remove();
});

const overlays = async () => (await run.driver.windows()).filter((w) => w.label.startsWith('overlay-'));
const shownOverlays = async () => (await overlays()).filter((w) => w.visible).length;

async function startCapture() {
  xdotool('key', '--clearmodifiers', 'ctrl+grave');
  await waitFor('both overlays shown', async () => (await shownOverlays()) === 2);
  // Armed: the show hook has run in both pages.
  for (const w of await overlays()) {
    await waitFor(`${w.label} armed`, () => run.driver.eval(w.label,
      'return !document.getElementById("hint").classList.contains("hidden");'));
  }
}

const ended = () => waitFor('the overlays to hide', async () => (await shownOverlays()) === 0);

function drag([x0, y0], [x1, y1]) {
  xdotool('mousemove', x0, y0, 'mousedown', 1,
    'mousemove', (x0 + x1) >> 1, (y0 + y1) >> 1, 'mousemove', x1, y1, 'mouseup', 1);
}

function check(file, x, y) {
  return execFileSync(fixture, ['check', file, String(x), String(y)], { encoding: 'utf8' }).trim();
}

test('monitors come from RandR and each gets a prepared overlay', async () => {
  await waitFor('two prewarmed overlays', async () => (await overlays()).length === 2);
  assert.equal(await shownOverlays(), 0);
});

test('a drag on the second monitor saves exactly that region and puts it on the clipboard', async () => {
  await startCapture();
  drag([900, 100], [1100, 220]);
  const file = await waitFor('the saved PNG', () => {
    const names = fs.existsSync(shots) ? fs.readdirSync(shots).filter((n) => n.endsWith('.png')) : [];
    return names.length ? path.join(shots, names[0]) : null;
  });
  assert.equal(check(file, 900, 100), '200x120');
  await ended();

  const clip = path.join(home.root, 'clip.png');
  fs.writeFileSync(clip, execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o']));
  assert.equal(check(clip, 900, 100), '200x120');
});

const shade = (x, y) => execFileSync(fixture, ['shade', String(x), String(y)], { encoding: 'utf8' }).trim();

test('the overlays dim the frozen screen and a drag shows the selection undimmed', async () => {
  xdotool('mousemove', '700', '500');  // the crosshair stays off the sampled points
  await startCapture();
  await waitFor('both monitors dimmed', () => shade(300, 400) === 'dim' && shade(1200, 400) === 'dim');
  // Only the page draws a hole: seeing one shows it has taken over from the dim held at the start.
  xdotool('mousemove', '900', '100', 'mousedown', '1', 'mousemove', '1000', '200', 'mousemove', '1100', '300');
  await waitFor('the selection undimmed', () => shade(1000, 200) === 'clear' && shade(1200, 400) === 'dim');
  assert.equal(shade(300, 400), 'dim');
  xdotool('key', 'Escape');
  await ended();
  xdotool('mouseup', '1');
  await waitFor('the screen clear again', () => shade(1000, 200) === 'clear' && shade(300, 400) === 'clear');
});

test('Escape, a right-click and the shortcut again each cancel', async () => {
  for (const cancel of [
    () => xdotool('key', 'Escape'),
    () => xdotool('mousemove', '300', '300', 'click', '3'),
    () => xdotool('key', '--clearmodifiers', 'ctrl+grave'),
  ]) {
    await startCapture();
    cancel();
    await ended();
  }
  assert.equal(fs.readdirSync(shots).length, 1, 'nothing more was saved');
});

test('the window that had the keyboard focus gets it back when the overlays go', async () => {
  const owner = spawn(fixture, ['focused-window'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const id = Number(await new Promise((resolve) => owner.stdout.once('data', (d) => resolve(String(d).trim()))));
    const focused = () => Number(xdotool('getwindowfocus'));
    assert.equal(focused(), id);
    await startCapture();
    assert.notEqual(focused(), id, 'an overlay holds the focus during the selection');
    xdotool('key', 'Escape');
    await ended();
    await waitFor('the focus back on the window', () => focused() === id);
  } finally {
    owner.kill();
  }
});

test('with the editor on, a selection opens an editor window', async () => {
  const saved = await run.driver.eval((await overlays())[0].label, `
    const { invoke } = window.__BREVIX__;
    const s = await invoke("get_settings");
    s.open_editor = true;
    s.save_enabled = false;
    return await invoke("save_settings", { settings: s });`);
  assert.equal(saved.open_editor, true);
  await startCapture();
  drag([100, 100], [300, 200]);
  await waitFor('an editor window', async () => (await run.driver.windows()).some((w) => w.label.startsWith('editor-')));
  await ended();
  const editor = (await run.driver.windows()).find((w) => w.label.startsWith('editor-'));
  assert.equal(editor.visible, true);
});
