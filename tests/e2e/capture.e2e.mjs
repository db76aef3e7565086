// The whole program under Xvfb with two monitors, known pixels on screen and a panel (a dock window with a
// top strut) on the first monitor: the shortcut opens an overlay on each, a drag on the second saves a PNG
// and fills the clipboard with exactly that region, a drag that starts on the panel saves exactly what the
// screen showed there, Escape, a right-click (also during a drag) and the shortcut again each cancel with
// no file, a drag after one cancelled by Escape still saves, and with the editor on an editor opens.
// BX_COMPOSITOR names a compositing manager to run the same under; BX_WM one of the window managers below.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import {
  criticalWarnings, freshHome, launchBrevix, storedSettings, waitFor, withDeadline, xdotool,
} from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
const fixture = process.env.BX_SCREEN_FIXTURE;
assert.ok(bin && fixture, 'BREVIX_BIN and BX_SCREEN_FIXTURE name the programs');

const here = path.dirname(new URL(import.meta.url).pathname);
const managers = {
  // Paints its own background over the root's, so a desktop window shows the test pattern instead.
  mutter: { command: ['mutter', '--x11', '--replace', '--sm-disable'], name: /^Mutter/, desktop: true, composites: true },
  xfwm4: { command: ['xfwm4', '--replace'], name: /^Xfwm4$/, composites: true },
  openbox: { command: ['openbox', '--replace'], name: /^Openbox$/ },
  i3: { command: ['i3', '-c', path.join(here, 'i3.config')], name: /^i3$/ },
};
const wmName = process.env.BX_WM ?? '';
const wm = wmName ? managers[wmName] : null;
assert.ok(!wmName || wm, `BX_WM is one of ${Object.keys(managers).join(', ')}`);
const where = wmName || (process.env.BX_COMPOSITOR ? 'composited' : 'bare');


// The panel, on the first monitor; its bottom edge is the strut.
const panel = { x: 0, y: 0, w: 800, h: 40 };

const started = [];
let run;
let home;
let shots;

// Starts a fixture that stays, and waits for its first line ("ready …" or an id).
async function hold(...args) {
  const child = spawn(fixture, args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  started.push(child);
  const line = await withDeadline(new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d).trim()));
    child.once('exit', (code) => reject(new Error(`screen fixture ${args[0]} ended with ${code}`)));
  }), 20000, `screen fixture ${args[0]}`);
  return { child, line };
}

function startManager(command) {
  const child = spawn(command[0], command.slice(1), { stdio: 'ignore' });
  started.push(child);
  child.once('exit', (code, signal) => {
    if (!child.stopping) console.error(`${command[0]} ended with ${code ?? signal}`);
  });
  return child;
}

const fixtureSays = (...args) => execFileSync(fixture, args, { encoding: 'utf8' }).trim();

before(async () => {
  // Painted first: it keeps a connection, so the server does not reset and forget the monitors.
  await hold('paint');
  execFileSync('xrandr', ['--setmonitor', 'bx-left', '800/211x600/158+0+0', 'screen']);
  execFileSync('xrandr', ['--setmonitor', 'bx-right', '800/211x600/158+800+0', 'none']);
  if (wm) {
    startManager(wm.command);
    const name = await waitFor(`${wmName} to manage the screen`, () => fixtureSays('wm'));
    assert.match(name, wm.name);
    if (wm.composites) await waitFor(`${wmName} compositing`, () => fixtureSays('composited') === 'yes');
    if (wm.desktop) assert.equal((await hold('desktop')).line, 'ready 0 0 1600 600');
  }
  if (process.env.BX_COMPOSITOR) {
    startManager([process.env.BX_COMPOSITOR]);
    await waitFor('a compositing manager', () => fixtureSays('composited') === 'yes');
  }
  assert.equal((await hold('panel', panel.x, panel.y, panel.w, panel.h)).line,
    `ready ${panel.x} ${panel.y} ${panel.w} ${panel.h}`, 'the panel is where it asked to be');

  // Made here, as shots/ and the clipboard's copy are kept in it.
  home = freshHome();
  shots = path.join(home.root, 'shots');
  run = await launchBrevix({
    bin, home, args: ['--autostart'],
    settings: storedSettings({ save_dir: shots, filename_pattern: 'shot-{HH}{mm}{ss}-{ms}' }),
  });
});

after(async () => {
  await run?.shutdown();
  for (const child of started.reverse()) {
    child.stopping = true;
    child.kill();
  }
  home?.remove();
  if (run) assert.deepEqual(criticalWarnings(run.proc.stderr()), [], 'critical warnings in the program\'s standard error');
});

const overlays = async () => (await run.driver.windows()).filter((w) => w.label.startsWith('overlay-'));
const shownOverlays = async () => (await overlays()).filter((w) => w.visible).length;

async function startCapture() {
  xdotool('key', '--clearmodifiers', 'ctrl+grave');
  await waitFor('both overlays shown', async () => (await shownOverlays()) === 2);
  // Armed: the show hook has run in both pages.
  for (const w of await overlays()) {
    await waitFor(`${w.label} armed`, () => run.driver.eval(w.label,
      'return document.documentElement.classList.contains("live");'));
  }
}

const ended = () => waitFor('the overlays to hide', async () => (await shownOverlays()) === 0);

// The files saved since the last call. A save writes a hidden temporary file first and renames it into
// place, so only visible names count.
const seen = new Set();
function newShots() {
  const names = fs.existsSync(shots) ? fs.readdirSync(shots) : [];
  const fresh = names.filter((n) => !n.startsWith('.') && !seen.has(n));
  for (const n of fresh) seen.add(n);
  return fresh.map((n) => path.join(shots, n));
}
const savedShot = () => waitFor('the saved PNG', () => newShots()[0]);

// A case that failed may leave a capture up or a button held: the next one starts from a clear screen.
afterEach(async () => {
  if (run && (await shownOverlays()) > 0) {
    xdotool('key', 'Escape');
    await ended();
  }
  xdotool('mouseup', '1');
  newShots();
});

function drag([x0, y0], [x1, y1]) {
  xdotool('mousemove', x0, y0, 'mousedown', 1,
    'mousemove', (x0 + x1) >> 1, (y0 + y1) >> 1, 'mousemove', x1, y1, 'mouseup', 1);
}

// "WxH" when the PNG equals the screen at x, y: the test pattern, or the dump `ref` when given.
function check(file, x, y, ref) {
  return fixtureSays('check', file, String(x), String(y), ...(ref ? [ref] : []));
}
const shade = (x, y, ref) => fixtureSays('shade', String(x), String(y), ...(ref ? [ref] : []));

// What the screen shows now, panel included, as a PNG to compare with.
function dumpScreen() {
  const file = path.join(home.root, 'screen.png');
  fixtureSays('dump', file);
  return file;
}

test('monitors come from RandR and each gets a prepared overlay', async () => {
  await waitFor('two prewarmed overlays', async () => (await overlays()).length === 2);
  assert.equal(await shownOverlays(), 0);
});

test('a drag on the second monitor saves exactly that region and puts it on the clipboard', async () => {
  await startCapture();
  drag([900, 100], [1100, 220]);
  const file = await savedShot();
  assert.equal(check(file, 900, 100), '200x120');
  await ended();

  const clip = path.join(home.root, 'clip.png');
  fs.writeFileSync(clip, execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o']));
  assert.equal(check(clip, 900, 100), '200x120');
});

// xfwm4 composites nothing of the second monitor here: it has no output of its own on this screen (it is
// made with xrandr --setmonitor), so its points are not sampled under xfwm4.
const secondShown = wmName !== 'xfwm4';

test('the overlays dim the frozen screen and a drag shows the selection undimmed', async () => {
  xdotool('mousemove', '700', '500');  // the crosshair stays off the sampled points
  await startCapture();
  await waitFor('both monitors dimmed', () => shade(300, 400) === 'dim' && (!secondShown || shade(1200, 400) === 'dim'));
  // Only the page draws a hole: seeing one shows it has taken over from the dim held at the start.
  const x = secondShown ? 800 : 0;
  xdotool('mousemove', x + 100, '100', 'mousedown', '1', 'mousemove', x + 200, '200', 'mousemove', x + 300, '300');
  await waitFor('the selection undimmed', () => shade(x + 200, 200) === 'clear' && shade(x + 400, 400) === 'dim');
  assert.equal(shade(300, 400), 'dim');
  xdotool('key', 'Escape');
  await ended();
  xdotool('mouseup', '1');
  await waitFor('the screen clear again', () => shade(x + 200, 200) === 'clear' && shade(300, 400) === 'clear');
});

test('the overlay covers the panel and the whole monitor, dimmed', async () => {
  xdotool('mousemove', '700', '500');
  const before = dumpScreen();
  assert.notEqual(shade(100, 20), 'clear', 'the panel shows, not the screen behind it');
  await startCapture();
  // The panel, the first monitor's body and bottom row, and the second monitor.
  const points = [[100, 20], [600, 30], [300, 400], [300, 599], ...(secondShown ? [[1200, 400]] : [])];
  const dimmed = () => points.every(([x, y]) => shade(x, y, before) === 'dim');
  await waitFor('every point dimmed', dimmed, { timeout: 10000 }).catch(() => {
    assert.fail(`not all dimmed: ${points.map(([x, y]) => `${x},${y} ${shade(x, y, before)}`).join('; ')}`);
  });
  xdotool('key', 'Escape');
  await ended();
});

test('a drag that starts on the panel saves exactly that region of the screen', async () => {
  const before = dumpScreen();
  await startCapture();
  drag([200, 10], [420, 130]);
  assert.equal(check(await savedShot(), 200, 10, before), '220x120');
  await ended();
});

// Each cancel starts a capture (and a drag when `during` holds), then must end it with no file.
function cancelCase(name, during, cancel) {
  test(`${name} cancels with no file`, async () => {
    await startCapture();
    if (during) xdotool('mousemove', '1000', '150', 'mousedown', '1', 'mousemove', '1100', '250', 'mousemove', '1200', '300');
    cancel();
    await ended();
    if (during) xdotool('mouseup', '1');
    assert.deepEqual(newShots(), []);
  });
}
cancelCase('Escape', false, () => xdotool('key', 'Escape'));
cancelCase('a right-click', false, () => xdotool('mousemove', '300', '300', 'click', '3'));
cancelCase('the shortcut again', false, () => xdotool('key', '--clearmodifiers', 'ctrl+grave'));

test('the window that had the keyboard focus gets it back when the overlays go', async () => {
  const owner = await hold('focused-window');
  try {
    const id = Number(owner.line);
    const focused = () => Number(xdotool('getwindowfocus'));
    await waitFor('the window focused', () => focused() === id);
    await startCapture();
    await waitFor('an overlay to hold the focus during the selection', () => focused() !== id);
    xdotool('key', 'Escape');
    await ended();
    await waitFor('the focus back on the window', () => focused() === id);
  } finally {
    owner.child.kill();
  }
});

// Changes stored settings through an overlay page's API; answers the settings as saved.
async function setSettings(changes) {
  return run.driver.eval((await overlays())[0].label, `
    const { invoke } = window.__BREVIX__;
    const s = { ...(await invoke("get_settings")), ...${JSON.stringify(changes)} };
    return await invoke("save_settings", { settings: s });`);
}

test('with the editor on, a selection opens an editor window', async () => {
  assert.equal((await setSettings({ open_editor: true, save_enabled: false })).open_editor, true);
  await startCapture();
  drag([100, 100], [300, 200]);
  await waitFor('an editor window', async () => (await run.driver.windows()).some((w) => w.label.startsWith('editor-')));
  await ended();
  // Shown once its page has the image ready to paint.
  await waitFor('the editor window shown', async () =>
    (await run.driver.windows()).find((w) => w.label.startsWith('editor-'))?.visible);
  assert.equal((await setSettings({ open_editor: false, save_enabled: true })).save_enabled, true);
  // Closed, so the cases after it see the test pattern again.
  const editor = (await run.driver.windows()).find((w) => w.label.startsWith('editor-')).label;
  await run.driver.eval(editor, 'setTimeout(() => window.__BREVIX__.window.current.destroy(), 0); return true;');
  await waitFor('the editor window gone', async () =>
    !(await run.driver.windows()).some((w) => w.label.startsWith('editor-')));
});

// Last: a press whose release the page never saw can leave an overlay waiting for it, which would spoil
// the cases after these while they fail.
cancelCase('a right-click during a drag', true, () => xdotool('mousedown', '3', 'mouseup', '3'));
// Not --clearmodifiers: it would let go of the held button too, which ends the drag as a selection.
cancelCase('the shortcut again during a drag', true, () => xdotool('keydown', 'ctrl', 'key', 'grave', 'keyup', 'ctrl'));

// Started as soon as the overlays are hidden: a compositing manager may still show them, dimmed, in its
// last frame, and the grab must not copy that.
test('a drag after a drag cancelled by Escape on the same monitor saves its region', async () => {
  await startCapture();
  xdotool('mousemove', '100', '300', 'mousedown', '1', 'mousemove', '200', '350', 'mousemove', '300', '400');
  xdotool('key', 'Escape');
  await ended();
  xdotool('mouseup', '1');
  assert.deepEqual(newShots(), []);

  await startCapture();
  drag([150, 320], [300, 420]);
  assert.equal(check(await savedShot(), 150, 320), '150x100');
  await ended();
});


test('the window manager managed the screen throughout', { skip: !wm && 'no window manager' }, () => {
  assert.match(fixtureSays('wm'), wm.name);
});
