// The KELMOR wordmark: six letter shapes in a 2453 x 220 view box. Logo_Kelmor.svg is
// generated from these paths at build time, and the reject dialog draws them inline.
export const wordmarkViewBox = '0 0 2453 220';

export const wordmarkPaths = Object.freeze([
  // K
  'M0 0H46V220H0Z M58 92L254 0H330L116 110L330 220H254L58 128Z',
  // E
  'M424 0H754V44H470V88H724V132H470V176H754V220H424Z',
  // L
  'M849 0H895V176H1179V220H849Z',
  // M
  'M1274 0H1328L1439 136L1550 0H1604V220H1558V74L1439 216L1320 74V220H1274Z',
  // O
  'M1808 0H1918A110 110 0 0 1 1918 220H1808A110 110 0 0 1 1808 0Z M1808 46A64 64 0 0 0 1808 174H1918A64 64 0 0 0 1918 46Z',
  // R
  'M2123 0H2340A78 78 0 0 1 2372 149L2453 220H2384L2310 156H2169V220H2123Z M2169 46V110H2334A32 32 0 0 0 2334 46Z',
]);

export function wordmarkSvg({ fill, width, height, extra = '' }) {
  const paths = wordmarkPaths.map((d) => `<path fill="${fill}" fill-rule="evenodd" d="${d}"/>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${wordmarkViewBox}" fill="none"${extra}>${paths}</svg>`;
}
