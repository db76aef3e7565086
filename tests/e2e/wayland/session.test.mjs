// The headless Wayland session the end-to-end tests stand on, as with-sway.sh or with-gnome.sh makes it:
// two outputs side by side (the second at scale 2 with BX_WL_SCALE=2), a native window whose pattern the
// compositor's own screenshots show on both, pointer and keys that reach that window where they should,
// the clipboard between two clients, and a key bound by the desktop that runs a command.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { waitFor } from '../../support/brevix_driver.mjs';
import { encodePng } from '../../support/png.mjs';
import { WaylandInput } from '../../support/wayland_input.mjs';
import {
  bindShortcut, compositor, outputs, readClipboard, screenshot, showFixture, showsPattern, writeClipboard,
} from '../../support/wayland_session.mjs';

const scale = Number(process.env.BX_WL_SCALE ?? 1);
const names = { sway: ['HEADLESS-1', 'HEADLESS-2'], gnome: ['Meta-0', 'Meta-1'], kwin: ['Virtual-0', 'Virtual-1'] }[compositor];
assert.ok(names, `BX_WL_COMPOSITOR is sway, gnome or kwin, not ${compositor}`);

let fixture;
let input;

before(async () => {
  input = await WaylandInput.start();
  // KWin draws a pointer without any pointer device, and its portal shows it: the fixture hides it
  // once it comes over one of its windows.
  await input.move(5, 5);
  fixture = await showFixture();
});

after(async () => {
  await input?.close();
  await fixture?.close();
});

const byX = (list) => [...list].sort((a, b) => a.x - b.x);

test('two outputs side by side, the second at the scale asked for', () => {
  if (compositor === 'kwin') {
    // KWin's virtual outputs all have one logical size and one scale.
    const size = { w: 1920, h: 1080, modeW: 1920 * scale, modeH: 1080 * scale, scale };
    assert.deepEqual(byX(outputs()), [{ name: names[0], x: 0, y: 0, ...size }, { name: names[1], x: size.w, y: 0, ...size }]);
    return;
  }
  const mode = scale === 2 ? { modeW: 2560, modeH: 2048 } : { modeW: 1280, modeH: 1024 };
  // GNOME lays monitors out in physical pixels, sway in logical ones.
  const size = compositor === 'gnome' ? { w: mode.modeW, h: mode.modeH } : { w: 1280, h: 1024 };
  assert.deepEqual(byX(outputs()), [
    { name: names[0], x: 0, y: 0, w: 1920, h: 1080, modeW: 1920, modeH: 1080, scale: 1 },
    { name: names[1], x: 1920, y: 0, ...size, ...mode, scale },
  ]);
});

// showFixture() waited for the pattern on each output's screenshot; a region across both must join up.
test("a screenshot of a region across both outputs shows the fixture's pattern without a seam",
  { skip: scale !== 1 && 'one scale per region' }, async () => {
    const { png, image } = await screenshot({ region: { x: 1900, y: 100, w: 40, h: 20 } });
    assert.deepEqual([image.w, image.h], [40, 20]);
    assert.ok(showsPattern(png, 1900, 100, 40, 20));
  });

test('the pointer reaches the window at each layout point asked for, on both outputs', async () => {
  // KWin pushes the pointer one pixel back from the layout's top left corner, a screen edge.
  const corner = compositor === 'kwin' ? 1 : 0;
  for (const o of byX(outputs())) {
    const points = [[o.x + corner, o.y + corner], [o.x + (o.w >> 1) + 1, o.y + (o.h >> 1) + 1], [o.x + o.w - 1, o.y + o.h - 1]];
    for (const [x, y] of points) {
      await input.move(x, y);
      // Reports of the pointer's arrival on the window when the virtual pointer appeared may come late.
      const last = () => fixture.events.findLast((e) => e.startsWith('motion '));
      await waitFor(`the window to see the pointer at ${x},${y} on ${o.name}`, () => last() === `motion ${x}.0 ${y}.0` || null)
        .catch(() => assert.fail(`a move to ${x},${y} on ${o.name} reported as "${last()}"`));
    }
  }
});

// Counts the fixture's reports equal to `line` until there are `n`, or fails.
async function reported(line, n) {
  return waitFor(`${n} reports of "${line}"`, () => fixture.events.filter((e) => e === line).length >= n);
}

test('every one of 50 clicks and 50 key presses reaches the window, and combinations in order', async () => {
  await input.move(600, 400);
  const before = (line) => fixture.events.filter((e) => e === line).length;
  const counts = ['button left up', 'button right up', 'key a up'].map(before);
  for (let i = 0; i < 50; i++) {
    await input.click('left');
    await input.key('KeyA');
  }
  await input.click('right');
  await reported('button left up', counts[0] + 50);
  await reported('key a up', counts[2] + 50);
  await reported('button right up', counts[1] + 1);

  fixture.skip();
  await input.key('Control+grave');
  await input.key('Escape');
  const keys = [];
  for (let i = 0; i < 6; i++) keys.push(await fixture.nextEvent(/^key /));
  assert.deepEqual(keys, ['key Control_L down', 'key grave down', 'key grave up', 'key Control_L up',
    'key Escape down', 'key Escape up']);
});

test('a PNG put on the clipboard by one client is read back whole by another', async () => {
  const w = 7, h = 5;
  const rgba = Buffer.alloc(w * h * 4, 0).map((_, i) => (i % 4 === 3 ? 255 : (i * 37) & 255));
  const png = encodePng(w, h, rgba);
  await writeClipboard(png, 'image/png');
  assert.deepEqual(await waitFor('the clipboard', async () => {
    const got = await readClipboard('image/png').catch(() => null);
    return got?.equals(png) && got;
  }), png);
});

test('a key the desktop binds runs its command', { skip: compositor === 'kwin' && 'no bindings made on KWin' }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-wl-shortcut-'));
  const mark = path.join(dir, 'pressed');
  const binding = await bindShortcut('Control+grave', ['touch', mark]);
  try {
    // The desktop grabs the key a moment after the binding is made.
    await waitFor('the bound command to run', async () => {
      await input.key('Control+grave');
      return fs.existsSync(mark);
    }, { interval: 500 });
  } finally {
    binding.unbind();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
