// The editor page in a real editor window: a PNG file opened through the open dialog shows in the editor,
// a rectangle dragged with the mouse is drawn, Control+S saves it into the folder with the rectangle in
// its pixels, and closing with unsaved work asks first.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { Driver, freshHome, startBrevix, waitFor, withDeadline } from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
assert.ok(bin, 'BREVIX_BIN names the program under test');

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function encodePng(w, h, rgba) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++) rgba.copy(rows, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// 8-bit RGBA or RGB, not interlaced: what the program's writer produces.
function decodePng(file) {
  const b = fs.readFileSync(file);
  let pos = 8, w = 0, h = 0, channels = 4;
  const idat = [];
  while (pos < b.length) {
    const len = b.readUInt32BE(pos);
    const type = b.toString('ascii', pos + 4, pos + 8);
    const data = b.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      channels = { 6: 4, 2: 3 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * channels, out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let p;
      if (f === 0) p = 0;
      else if (f === 1) p = a;
      else if (f === 2) p = up;
      else if (f === 3) p = (a + up) >> 1;
      else {
        const e = a + up - c, pa = Math.abs(e - a), pb = Math.abs(e - up), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { w, h, px: (x, y) => [...out.subarray((y * w + x) * channels, (y * w + x) * channels + channels)] };
}

const W = 320, H = 200;

test('an opened PNG is annotated, saved and guarded on close', async () => {
  const home = freshHome();
  const shots = path.join(home.root, 'shots');
  const image = path.join(home.root, 'probe.png');
  fs.writeFileSync(image, encodePng(W, H, Buffer.alloc(W * H * 4, 0).fill(Buffer.from([128, 128, 128, 255]))));
  const config = path.join(home.root, '.config', 'Brevix', 'settings.json');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  fs.writeFileSync(config, JSON.stringify({
    shortcut: 'Control+Alt+KeyB', copy_to_clipboard: false, save_enabled: true, open_editor: true,
    save_dir: shots, filename_pattern: 'annotated', image_format: 'png', jpeg_quality: 90, show_toast: false,
    autostart: false, show_tray_icon: true, first_run_done: true, auto_check_updates: false, skipped_version: '',
  }, null, 2));
  const socket = home.socket();
  const proc = startBrevix(bin, [], home.env({ BREVIX_TEST_SOCKET: socket }));
  const driver = new Driver(socket);
  try {
    await Promise.race([
      driver.connect(),
      proc.exited.then((r) => { throw new Error(`exited early with ${r.code}: ${r.stderr}`); }),
    ]);
    await waitFor('the settings window', async () => (await driver.windows()).some((w) => w.label === 'settings' && w.visible));

    // The settings window's "open image" button, then the open dialog, answered by typing the file's path.
    await waitFor('the settings page', () => driver.eval('settings',
      "return document.readyState === 'complete' && !!document.getElementById('open-image-btn');"));
    await driver.eval('settings', "document.getElementById('open-image-btn').click(); return true;");
    const dialog = await waitFor('the open dialog', () => {
      try { return xdotool('search', '--name', '^Open image in Brevix editor$').split('\n')[0]; } catch { return null; }
    });
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('type', '--delay', 10, image);
    // The location entry may swallow a Return while it completes the name; press until the dialog goes.
    await waitFor('the open dialog to close', () => {
      try {
        xdotool('search', '--name', '^Open image in Brevix editor$');
      } catch {
        return true;
      }
      xdotool('key', '--window', dialog, 'Return');
      return false;
    }, { interval: 500 });

    await waitFor('the editor window', async () => (await driver.windows()).some((w) => w.label === 'editor-1' && w.visible));
    const ed = (body) => driver.eval('editor-1', body);
    await waitFor('the image', async () => (await ed("return document.getElementById('dims').textContent;")) === `${W} × ${H} px`);
    assert.equal(await ed('return document.title;'), `probe.png — ${W} × ${H}`);
    assert.equal(await ed("return document.getElementById('zoom-label').textContent;"), '100%');

    const win = await waitFor('the editor window on the X server', () => {
      try { return xdotool('search', '--name', `^probe.png — ${W} × ${H}$`).split('\n')[0]; } catch { return null; }
    });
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

    assert.deepEqual(await driver.quit(), { ok: true });
    driver.close();
    const r = await withDeadline(proc.exited, 20000, 'quit');
    assert.equal(r.code, 0, r.stderr);
  } finally {
    driver.close();
    if (proc.running()) proc.child.kill('SIGKILL');
    await proc.exited;
    home.remove();
  }
});
