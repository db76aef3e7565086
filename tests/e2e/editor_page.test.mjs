// The editor page in a real editor window: a PNG file opened through the open dialog shows in the editor,
// a rectangle dragged with the mouse is drawn, Control+S saves it into the folder with the rectangle in
// its pixels, and closing with unsaved work asks first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { findXWindow, openImageThroughDialog, storedSettings, waitFor, withBrevix, xdotool } from '../support/brevix_driver.mjs';
import { decodePng, encodePng } from '../support/png.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const W = 320, H = 200;

const shotsIn = (home) => path.join(home.root, 'shots');
const settings = (home) => storedSettings({
  shortcut: 'Control+Alt+KeyB', copy_to_clipboard: false, open_editor: true, save_dir: shotsIn(home),
  filename_pattern: 'annotated',
});

test('an opened PNG is annotated, saved and guarded on close', async () => {
  await withBrevix({ settings }, async ({ driver, home }) => {
    const shots = shotsIn(home);
    const image = path.join(home.root, 'probe.png');
    fs.writeFileSync(image, encodePng(W, H, Buffer.alloc(W * H * 4, 0).fill(Buffer.from([128, 128, 128, 255]))));

    await openImageThroughDialog(driver, image);

    await waitFor('the editor window', async () => (await driver.windows()).some((w) => w.label === 'editor-1' && w.visible));
    const ed = (body) => driver.eval('editor-1', body);
    await waitFor('the image', async () => (await ed("return document.getElementById('dims').textContent;")) === `${W} × ${H} px`);
    assert.equal(await ed('return document.title;'), `probe.png — ${W} × ${H}`);
    assert.equal(await ed("return document.getElementById('zoom-label').textContent;"), '100%');

    const win = await waitFor('the editor window on the X server', () => findXWindow(`^probe.png — ${W} × ${H}$`));
    const [left, top] = await ed("const b = document.getElementById('cv').getBoundingClientRect(); return [b.left, b.top];");
    const at = (x, y) => ['mousemove', '--window', win, Math.round(left + x), Math.round(top + y)];
    const drag = (from, to) => {
      const steps = [];
      for (let i = 1; i <= 6; i++) steps.push(...at(from[0] + ((to[0] - from[0]) * i) / 6, from[1] + ((to[1] - from[1]) * i) / 6), 'sleep', '0.03');
      xdotool(...at(...from), 'sleep', '0.1', 'mousedown', 1, ...steps, 'mouseup', 1);
    };
    drag([40, 30], [160, 110]);
    await waitFor('the rectangle', async () => (await ed("return document.getElementById('undo').disabled;")) === false);
    assert.deepEqual(await ed("return [...document.getElementById('cv').getContext('2d').getImageData(40, 70, 1, 1).data];"),
      [255, 59, 48, 255]);

    xdotool('windowfocus', '--sync', win);
    xdotool('key', '--clearmodifiers', 'ctrl+s');
    const toast = await waitFor('the save toast', async () => {
      const t = await ed("return document.getElementById('toast').textContent;");
      return t.startsWith('Saved ') && t;
    });
    assert.equal(toast, 'Saved annotated.png');
    const out = decodePng(path.join(shots, 'annotated.png'));
    assert.deepEqual([out.w, out.h], [W, H]);
    assert.deepEqual(out.px(40, 70).slice(0, 3), [255, 59, 48], 'the rectangle is in the saved file');
    assert.deepEqual(out.px(100, 70).slice(0, 3), [128, 128, 128], 'unfilled');

    // Unsaved again: Control+W asks instead of closing.
    drag([200, 40], [260, 120]);
    await waitFor('the second rectangle', async () =>
      (await ed("return document.getElementById('cv').getContext('2d').getImageData(200, 80, 1, 1).data[1];")) === 59);
    xdotool('key', '--clearmodifiers', 'ctrl+w');
    await waitFor('the close dialog', async () => ed("return !document.getElementById('confirm').hidden;"));
    assert.equal(await ed('return document.activeElement.id;'), 'confirm-cancel');
    assert.ok((await driver.windows()).some((w) => w.label === 'editor-1'), 'the window stays');
    const [cx, cy] = await ed("const b = document.getElementById('confirm-close').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];");
    xdotool('mousemove', '--window', win, Math.round(cx), Math.round(cy), 'click', 1);
    await waitFor('the editor window to close', async () => !(await driver.windows()).some((w) => w.label === 'editor-1'));
  });
});
