// The page and a benchmark both read the machine's wall clock, each its own way; this measures
// the offset between their readings so that time stamps of the two can be compared.
import { performance } from "node:perf_hooks";

export const now = () => performance.timeOrigin + performance.now();

// The page's clock minus this process's, from the tightest of `probes` round trips;
// evaluate(expression) returns the expression's value in the page.
export async function pageClockOffset(evaluate, probes) {
  let best = { width: Infinity, offset: 0 };
  for (let i = 0; i < probes; i++) {
    const before = now();
    const page = await evaluate("performance.timeOrigin + performance.now()");
    const after = now();
    if (after - before < best.width) best = { width: after - before, offset: page - (before + after) / 2 };
  }
  return best;
}
