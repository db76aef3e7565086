// The one poll loop of the JS tests (page tests, end-to-end tests and their drivers): a condition checked
// until it holds or its deadline passes.

// Sanitizer builds run everything several times slower; they set BX_TEST_TIME_SCALE to stretch every
// deadline of the tests instead of each test guessing its own.
export const TIME_SCALE = Math.max(1, Number(process.env.BX_TEST_TIME_SCALE) || 1);
export const scaled = (ms) => ms * TIME_SCALE;

// Long enough for a loaded machine: a deadline is there to end a test that is stuck, not a slow one.
export const DEFAULT_TIMEOUT = 30000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * An error that ends a wait at once instead of being retried: the program under test has died, say.
 * Any other error a check throws counts as "not yet" and is shown if the deadline passes.
 */
export class FinalError extends Error {
  get final() { return true; }
}

const EXPIRED = Symbol('expired');

/**
 * Checks `cond` (sync or async) every `interval` ms until it returns something truthy, which is returned.
 * Rejects when `timeout` ms (scaled) have passed, with `what` and the last value or error. A check that
 * hangs does not hold the wait past its deadline.
 */
export async function waitFor(what, cond, { timeout = DEFAULT_TIMEOUT, interval = 50 } = {}) {
  if (typeof cond !== 'function') throw new TypeError(`waitFor(what, cond, options): no condition to wait for ${what}`);
  const end = Date.now() + scaled(timeout);
  let last; // the last check's value or error
  for (;;) {
    let timer;
    const expired = new Promise((resolve) => { timer = setTimeout(() => resolve(EXPIRED), Math.max(0, end - Date.now())); });
    let outcome;
    try {
      outcome = { value: await Promise.race([Promise.resolve().then(cond), expired]) };
    } catch (e) {
      if (e?.final) throw e;
      outcome = { error: e };
    } finally {
      clearTimeout(timer);
    }
    if (outcome.value === EXPIRED) throw new Error(`timed out waiting for ${what} (a check was still running; before it: ${last})`);
    if (outcome.value) return outcome.value;
    last = 'error' in outcome ? outcome.error : outcome.value;
    if (Date.now() >= end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

/** `promise`, or a rejection naming `what` once `ms` (scaled) have passed. */
export function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took over ${scaled(ms)} ms`)), scaled(ms));
    }),
  ]);
}
