// The end-to-end driver and the tests' poll loop when the program under test dies: every pending and later
// request fails at once with the program's standard error, and no wait outlives its deadline.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrevix, waitFor, withDeadline } from '../support/brevix_driver.mjs';

const dying = path.join(path.dirname(fileURLToPath(import.meta.url)), 'dying_program.mjs');
const launchDying = (env = {}) => launchBrevix({ bin: process.execPath, args: [dying], env });
const report = /exited with code 1; its standard error:\n==4242==ERROR: AddressSanitizer: heap-use-after-free/;
// Far below the waits' own deadlines and CTest's: a driver that hangs fails here instead.
const PROMPT_MS = 10000;

describe('the driver when the program dies', () => {
  const cases = [
    ['a request it was answering', (driver) => driver.eval('settings', 'return 1')],
    ['a request written after its death', async (driver, run) => {
      await assert.rejects(driver.eval('settings', 'return 1'));
      await run.proc.exited;
      return driver.windows();
    }],
    ['a wait polling it', (driver) => waitFor('a window', async () => (await driver.windows()).length > 0 || driver.eval('x', ''))],
    ['a request made while it dies unprompted', async (driver, run) => {
      await run.proc.exited;
      return driver.windows();
    }, { DIE_AFTER_MS: '200' }],
  ];
  for (const [name, act, env] of cases) {
    it(`rejects ${name} with its standard error`, async () => {
      const run = await launchDying(env);
      try {
        await assert.rejects(withDeadline(act(run.driver, run), PROMPT_MS, name), report);
      } finally {
        await run.stop();
      }
    });
  }
});

describe('waitFor', () => {
  it('ends at its deadline even when a check never answers', async () => {
    await assert.rejects(withDeadline(waitFor('a hung check', () => new Promise(() => {}), { timeout: 300 }), PROMPT_MS, 'the wait'),
      /timed out waiting for a hung check \(a check was still running/);
  });

  it('retries a failing check and names its last error at the deadline', async () => {
    let n = 0;
    assert.equal(await waitFor('the third try', () => { if (++n < 3) throw new Error(`try ${n}`); return n; }, { interval: 1 }), 3);
    await assert.rejects(waitFor('a failing check', () => { throw new Error('still failing'); }, { timeout: 100 }),
      /timed out waiting for a failing check \(last: Error: still failing\)/);
  });
});
