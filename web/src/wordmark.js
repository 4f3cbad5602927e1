// The KELMOR wordmark: six letter shapes in a 2453 x 220 view box. Logo_Kelmor.svg is
// generated from these paths at build time, and the reject dialog draws them inline. The
// browser's sign-in result page draws the same paths (signin/wordmark_paths.h).
export const wordmarkViewBox = '0 0 2453 220';

export const wordmarkPaths = Object.freeze([
  // K
  'M0 0H46V92L232 0H333L150 96L333 220H232L96 124L46 148V220H0Z',
  // E
  'M424 0H757V44H470V88H727V132H470V176H757V220H424Z',
  // L
  'M848 0H894V174H1181V220H848Z',
  // M
  'M1272 220V0H1322L1438.5 142L1555 0H1605V220H1559V78L1438.5 214L1318 78V220Z',
  // O
  'M1696 110A166.5 110 0 1 0 2029 110A166.5 110 0 1 0 1696 110ZM1742 110A120.5 64 0 1 1 1983 110A120.5 64 0 1 1 1742 110Z',
  // R
  'M2120 220V0H2340C2404 0 2446 30 2446 66S2404 132 2340 132H2336L2453 220H2378L2268 132H2166V220ZM2166 44V88H2340C2378 88 2398 80 2398 66S2378 44 2340 44Z',
]);

export function wordmarkSvg({ fill, width, height, extra = '' }) {
  const paths = wordmarkPaths.map((d) => `<path fill="${fill}" fill-rule="evenodd" d="${d}"/>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${wordmarkViewBox}" fill="none"${extra}>${paths}</svg>`;
}
