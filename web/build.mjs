// Builds the served page into an output folder:
//   index.html, assets/index-c_jUt6vC.js, assets/index-DlO_B880.css, Logo_Kelmor.svg
// Usage: node build.mjs --out DIR --host ACCOUNT_SERVICE_HOST
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({ options: { out: { type: 'string' }, host: { type: 'string' } } });
if (!values.out || !values.host) {
  console.error('usage: node build.mjs --out DIR --host ACCOUNT_SERVICE_HOST');
  process.exit(2);
}
const out = resolve(values.out);

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error(`build.mjs: esbuild is missing in ${here}/node_modules; run tools/deps (npm ci in web/)`);
  process.exit(1);
}

// Qt 6.4's web engine is Chromium 102.
const target = 'chrome102';
await mkdir(join(out, 'assets'), { recursive: true });

await esbuild.build({
  entryPoints: [join(here, 'src/main.js')],
  outfile: join(out, 'assets/index-c_jUt6vC.js'),
  bundle: true,
  format: 'esm',
  target,
  minify: true,
  charset: 'utf8',
  legalComments: 'none',
  define: { __KELMOR_ACCOUNT_SERVICE_HOST__: JSON.stringify(values.host) },
  logLevel: 'warning',
});

await esbuild.build({
  entryPoints: [join(here, 'style.css')],
  outfile: join(out, 'assets/index-DlO_B880.css'),
  bundle: true,
  target,
  minify: true,
  charset: 'utf8',
  logLevel: 'warning',
});

const { wordmarkSvg } = await import(join(here, 'src/wordmark.js'));
await writeFile(join(out, 'Logo_Kelmor.svg'), `${wordmarkSvg({ fill: '#fff', width: 2453, height: 220 })}\n`);
await writeFile(join(out, 'index.html'), await readFile(join(here, 'index.html')));
