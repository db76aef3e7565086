// Editor windows end to end: a PNG file opened through the open dialog makes an editor window whose page
// receives the file's exact pixels at 100 %; editor_save of a 3840 × 2160 raw body writes that image into
// the folder; editor_write refuses a path not chosen in the window; destroying a window drops its image
// and only its image.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { answerFileDialog, openImageThroughDialog, storedSettings, waitFor, withBrevix } from '../support/brevix_driver.mjs';
import { decodePng, encodePng } from '../support/png.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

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

const labels = async (driver) => (await driver.windows()).map((w) => w.label);
const registry = (driver) => driver.eval('settings', "return await window.__BREVIX__.invoke('test_editor_sessions');");

const shotsIn = (home) => path.join(home.root, 'shots');
const settings = (home) => storedSettings({
  shortcut: 'Control+Alt+KeyB', copy_to_clipboard: false, open_editor: true, save_dir: shotsIn(home),
  filename_pattern: 'big',
});

test('opened PNG, 4K save, refused write, destroyed window', async () => {
  await withBrevix({ settings }, async ({ driver, home }) => {
    const shots = shotsIn(home);
    // Fits a 1920 × 1080 screen with the page's bars and margins, so it opens at 100 %.
    const W = 1200, H = 700;
    const pixels = Buffer.from(pattern(W, H));
    const image = path.join(home.root, 'pattern.png');
    fs.writeFileSync(image, encodePng(W, H, pixels));

    assert.deepEqual(await registry(driver), []);

    await openImageThroughDialog(driver, image);
    await waitFor('the editor window', async () => (await labels(driver)).includes('editor-1'));
    const ed = (body) => driver.eval('editor-1', body);
    await waitFor('the page', () => ed("return document.readyState === 'complete';"));
    const info = await ed("return await window.__BREVIX__.invoke('editor_info');");
    // The window's planned inner size: room for the image at 100 % (checked against the real one below).
    assert.deepEqual(info, {
      width: W, height: H, scale: 1, title: `pattern.png — ${W} × ${H}`, view: { width: W + 48, height: H + 168 },
    });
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
    assert.deepEqual([out.w, out.h, out.channels], [BW, BH, 4]);
    assert.equal(sha256(out.data), sha256(Buffer.from(pattern(BW, BH))), 'the saved file holds the sent pixels');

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
    await answerFileDialog('Save screenshot', 'ctrl+a', path.join(shots, 'chosen name'));
    const picked = await ed('return await window.__picked;');
    assert.equal(picked, path.join(shots, 'chosen name.png'));
    const written = await ed(`return await window.__BREVIX__.invokeRaw('editor_write',
        new Uint8Array([1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 128]),
        { 'x-width': '2', 'x-height': '2', 'x-path': encodeURIComponent(${JSON.stringify(picked)}) });`);
    assert.equal(written, 'Saved chosen name.png');
    const small = decodePng(picked);
    assert.equal(small.channels, 4, 'RGBA');
    assert.deepEqual([...small.data], [1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 128]);

    // A second window on the same file, then the first destroyed: only its image goes.
    await openImageThroughDialog(driver, image);
    await waitFor('the second editor window', async () => (await labels(driver)).includes('editor-2'));
    assert.deepEqual(await registry(driver), ['editor-1', 'editor-2']);
    await ed('setTimeout(() => window.__BREVIX__.window.current.destroy(), 50); return true;');
    await waitFor('the first editor window to go', async () => !(await labels(driver)).includes('editor-1'));
    await waitFor('its image to be dropped', async () => JSON.stringify(await registry(driver)) === '["editor-2"]');
    const second = await driver.eval('editor-2', "return (await window.__BREVIX__.invoke('editor_info')).title;");
    assert.equal(second, `pattern.png — ${W} × ${H}`);
  });
});
