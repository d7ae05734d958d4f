// Bundles the lab page into one folder that any web server (or mosquitto's http_dir) serves as it is:
//   node build.mjs PAGE_SOURCE_DIR OUT_DIR
// run from the folder whose node_modules holds the packages package-lock.json pins (the build does that in
// the build tree; `npm run build` does it here, into dist/). Everything the page loads ends up in OUT_DIR:
// it fetches nothing from the network.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = join(dirname(fileURLToPath(import.meta.url)), 'node_modules');
const [source, out] = process.argv.slice(2);
if (!source || !out) {
  console.error('usage: node build.mjs PAGE_SOURCE_DIR OUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(source, 'src', 'main.js')],
  bundle: true,
  minify: true,
  target: ['es2020'],
  format: 'iife',
  nodePaths: [modules],
  outfile: join(out, 'lab.js'),
  logLevel: 'warning',
});
copyFileSync(join(source, 'index.html'), join(out, 'index.html'));
copyFileSync(join(source, 'style.css'), join(out, 'style.css'));
copyFileSync(join(modules, 'uplot', 'dist', 'uPlot.min.css'), join(out, 'uPlot.min.css'));
