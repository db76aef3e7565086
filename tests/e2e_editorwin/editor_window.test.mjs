// Editor windows end to end: a PNG file opened through the open dialog makes an editor window whose page
// receives the file's exact pixels at 100 %; editor_save of a 3840 × 2160 raw body writes that image into
// the folder; editor_write refuses a path not chosen in the window; destroying a window drops its image
// and only its image.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { Driver, freshHome, startBrevix, waitFor, withDeadline } from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
assert.ok(bin, 'BREVIX_BIN names the program under test');

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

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

// 8-bit RGBA, not interlaced: what the program's writer produces. Returns the RGBA bytes.
function decodePng(file) {
  const b = fs.readFileSync(file);
  let pos = 8, w = 0, h = 0;
  const idat = [];
  while (pos < b.length) {
    const len = b.readUInt32BE(pos);
    const type = b.toString('ascii', pos + 4, pos + 8);
    const data = b.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'depth 8, RGBA, not interlaced');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * 4, out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const row = y * (stride + 1) + 1;
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = up;
      else if (f === 3) p = (a + up) >> 1;
      else if (f === 4) {
        const e = a + up - c, pa = Math.abs(e - a), pb = Math.abs(e - up), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      }
      out[y * stride + x] = (raw[row + x] + p) & 255;
    }
  }
  return { w, h, rgba: out };
}

// The same pixels on both sides: computed here and, from this source text, in the page.
const patternSource = `(w, h) => {
  const out = new Uint8Array(w * h * 4);
  for (let y = 0, i = 0; y < h; y++)
    for (let x = 0; x < w; x++, i += 4) {
      out[i] = (x * 3 + y) & 255; out[i + 1] = (y * 5 + (x >> 3)) & 255; out[i + 2] = (x ^ y) & 255;
      out[i + 3] = (x + y) % 3 === 0 ? 255 : 64 + ((x * 7 + y) & 127);
    }
  return out;
}`;
const pattern = eval(patternSource);

async function launch(home) {
  const socket = home.socket();
  const proc = startBrevix(bin, [], home.env({ BREVIX_TEST_SOCKET: socket }));
  const driver = new Driver(socket);
  await Promise.race([
    driver.connect(),
    proc.exited.then((r) => { throw new Error(`exited early with ${r.code}: ${r.stderr}`); }),
  ]);
  return { proc, driver };
}

// The settings window's "open image" button, then the open dialog answered by typing the file's path.
async function openThroughDialog(driver, file) {
  await driver.eval('settings', "document.getElementById('open-image-btn').click(); return true;");
  const dialog = await waitFor('the open dialog', () => {
    try { return xdotool('search', '--name', '^Open image in Brevix editor$').split('\n')[0]; } catch { return null; }
  });
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--delay', 10, file);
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
}

const labels = async (driver) => (await driver.windows()).map((w) => w.label);
const registry = (driver) => driver.eval('settings', "return await window.__BREVIX__.invoke('test_editor_sessions');");

test('opened PNG, 4K save, refused write, destroyed window', async () => {
  const home = freshHome();
  const shots = path.join(home.root, 'shots');
  // Fits a 1920 × 1080 screen with the page's bars and margins, so it opens at 100 %.
  const W = 1200, H = 700;
  const pixels = Buffer.from(pattern(W, H));
  const image = path.join(home.root, 'pattern.png');
  fs.writeFileSync(image, encodePng(W, H, pixels));
  const config = path.join(home.root, '.config', 'Brevix', 'settings.json');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  fs.writeFileSync(config, JSON.stringify({
    shortcut: 'Control+Alt+KeyB', copy_to_clipboard: false, save_enabled: true, open_editor: true,
    save_dir: shots, filename_pattern: 'big', image_format: 'png', jpeg_quality: 90, show_toast: false,
    autostart: false, show_tray_icon: true, first_run_done: true, auto_check_updates: false, skipped_version: '',
  }, null, 2));

  const { proc, driver } = await launch(home);
  try {
    await waitFor('the settings page', () => driver.eval('settings',
      "return document.readyState === 'complete' && !!document.getElementById('open-image-btn');"));
    assert.deepEqual(await registry(driver), []);

    await openThroughDialog(driver, image);
    await waitFor('the editor window', async () => (await labels(driver)).includes('editor-1'));
    const ed = (body) => driver.eval('editor-1', body);
    await waitFor('the page', () => ed("return document.readyState === 'complete';"));
    const info = await ed("return await window.__BREVIX__.invoke('editor_info');");
    assert.deepEqual(info, { width: W, height: H, scale: 1, title: `pattern.png — ${W} × ${H}` });
    const got = await ed(`const b = await window.__BREVIX__.invoke('editor_image');
      const h = await crypto.subtle.digest('SHA-256', b);
      return [b.byteLength, [...new Uint8Array(h)].map((v) => v.toString(16).padStart(2, '0')).join('')];`);
    assert.deepEqual(got, [W * H * 4, sha256(pixels)], 'the page receives the exact pixels');
    // The window leaves the page room for the image at 100 %.
    await waitFor('the image laid out', async () =>
      (await ed("return document.getElementById('zoom-label').textContent;")) === '100%');
    const inner = await ed('return [window.innerWidth, window.innerHeight];');
    assert.ok(Math.abs(inner[0] - (W + 48)) <= 1 && Math.abs(inner[1] - (H + 168)) <= 1, `inner size ${inner}`);

    // A 3840 × 2160 raw body saved into the folder.
    const BW = 3840, BH = 2160;
    const [saved, ms] = await ed(`const make = ${patternSource};
      const body = make(${BW}, ${BH});
      const t0 = performance.now();
      const answer = await window.__BREVIX__.invokeRaw('editor_save', body, { 'x-width': '${BW}', 'x-height': '${BH}' });
      return [answer, performance.now() - t0];`);
    assert.equal(saved, 'Saved big.png');
    console.log(`editor_save of a ${BW} × ${BH} body, sent to answered: ${Math.round(ms)} ms`);
    const out = decodePng(path.join(shots, 'big.png'));
    assert.deepEqual([out.w, out.h], [BW, BH]);
    assert.equal(sha256(out.rgba), sha256(Buffer.from(pattern(BW, BH))), 'the saved file holds the sent pixels');

    // Save as writes only where this window's save dialog pointed.
    const target = path.join(shots, 'elsewhere.png');
    const refused = await ed(`try {
        await window.__BREVIX__.invokeRaw('editor_write', new Uint8Array(16),
          { 'x-width': '2', 'x-height': '2', 'x-path': encodeURIComponent(${JSON.stringify(target)}) });
        return 'written';
      } catch (e) { return e; }`);
    assert.match(refused, /not chosen in the Save As dialog/);
    assert.equal(fs.existsSync(target), false);

    // ... and writes where it did, the missing extension added, the name sent as the page encodes it.
    await ed("window.__picked = window.__BREVIX__.invoke('editor_pick_path', { width: 2, height: 2 }); return true;");
    const saveDialog = await waitFor('the save dialog', () => {
      try { return xdotool('search', '--name', '^Save screenshot$').split('\n')[0]; } catch { return null; }
    });
    xdotool('windowfocus', '--sync', saveDialog);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 10, path.join(shots, 'chosen name'));
    await waitFor('the save dialog to close', () => {
      try {
        xdotool('search', '--name', '^Save screenshot$');
      } catch {
        return true;
      }
      xdotool('key', '--window', saveDialog, 'Return');
      return false;
    }, { interval: 500 });
    const picked = await ed('return await window.__picked;');
    assert.equal(picked, path.join(shots, 'chosen name.png'));
    const written = await ed(`return await window.__BREVIX__.invokeRaw('editor_write',
        new Uint8Array([1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 128]),
        { 'x-width': '2', 'x-height': '2', 'x-path': encodeURIComponent(${JSON.stringify(picked)}) });`);
    assert.equal(written, 'Saved chosen name.png');
    assert.deepEqual([...decodePng(picked).rgba], [1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 128]);

    // A second window on the same file, then the first destroyed: only its image goes.
    await openThroughDialog(driver, image);
    await waitFor('the second editor window', async () => (await labels(driver)).includes('editor-2'));
    assert.deepEqual(await registry(driver), ['editor-1', 'editor-2']);
    await ed('setTimeout(() => window.__BREVIX__.window.current.destroy(), 50); return true;');
    await waitFor('the first editor window to go', async () => !(await labels(driver)).includes('editor-1'));
    await waitFor('its image to be dropped', async () => JSON.stringify(await registry(driver)) === '["editor-2"]');
    const second = await driver.eval('editor-2', "return (await window.__BREVIX__.invoke('editor_info')).title;");
    assert.equal(second, `pattern.png — ${W} × ${H}`);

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
