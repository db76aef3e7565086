// The page side of the raw-image request and the copy rate limit.

// Percent-encoding of "x-path": everything but letters, digits and - _ . ! ~ * ' ( ) as %XX per UTF-8 byte.
export const encodePath = (path) => encodeURIComponent(path);

export function rawHeaders(width, height, extra = {}) {
  return { "x-width": String(width), "x-height": String(height), ...extra };
}

// Lets a copy through when at least gap ms passed since the last one let through.
export function copyGate(gap, now) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < gap) return false;
    last = t;
    return true;
  };
}
