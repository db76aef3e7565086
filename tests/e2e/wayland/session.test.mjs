// The headless Wayland session the end-to-end tests stand on, as with-sway.sh or with-gnome.sh makes it:
// the outputs BX_WL_OUTPUTS asks for side by side, a native window whose pattern the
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

const outputName = { sway: (i) => `HEADLESS-${i + 1}`, gnome: (i) => `Meta-${i}`, kwin: (i) => `Virtual-${i}` }[compositor];
assert.ok(outputName, `BX_WL_COMPOSITOR is sway, gnome or kwin, not ${compositor}`);

// The layout the session script was asked for, as a compositor reports it: left to right, each output's
// width in the layout's pixels, which are logical ones except on GNOME's default layout.
const logicalLayout = compositor !== 'gnome' || process.env.BX_WL_LAYOUT === 'logical';
const askedFor = (() => {
  let x = 0;
  return process.env.BX_WL_OUTPUTS.split(/\s+/).map((entry, i) => {
    const [, modeW, modeH, scale] = /^(\d+)x(\d+)(?:@(\d))?$/.exec(entry).map((n) => Number(n ?? 1));
    const o = { name: outputName(i), x, y: 0, w: modeW, h: modeH, modeW, modeH, scale };
    if (logicalLayout) Object.assign(o, { w: modeW / scale, h: modeH / scale });
    x += o.w;
    return o;
  });
})();
const scaled = askedFor.some((o) => o.scale !== 1);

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

test('the outputs side by side at the sizes and scales asked for', () => {
  assert.deepEqual(byX(outputs()), askedFor);
});

// showFixture() waited for the pattern on each output's screenshot; a region across both must join up.
test("a screenshot of a region across both outputs shows the fixture's pattern without a seam",
  { skip: (scaled || askedFor.length < 2) && 'one scale per region, two outputs' }, async () => {
    const x = askedFor[1].x - 20;
    const { png, image } = await screenshot({ region: { x, y: 100, w: 40, h: 20 } });
    assert.deepEqual([image.w, image.h], [40, 20]);
    assert.ok(showsPattern(png, x, 100, 40, 20));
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
