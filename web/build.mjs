// Bundles src/ into one script and one style sheet beside index.html.
//   node build.mjs [--outdir DIR] [--modules DIR]
// --outdir: where the page goes (default: dist/ beside this file).
// --modules: the node_modules folder to build with (default: the one beside
// this file); CMake installs the packages in its build tree, not here.
import { createRequire } from 'node:module';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const at = args.indexOf(name);
  return path.resolve(at >= 0 && args[at + 1] ? args[at + 1] : dflt);
};
const outdir = opt('--outdir', path.join(here, 'dist'));
const modules = opt('--modules', path.join(here, 'node_modules'));
const require = createRequire(path.join(modules, '..', 'package.json'));
const mod = await import(pathToFileURL(require.resolve('esbuild')).href);
const esbuild = mod.build ? mod : mod.default;

await mkdir(path.join(outdir, 'static'), { recursive: true });
await esbuild.build({
  entryPoints: [path.join(here, 'src/main.js'), path.join(here, 'src/style.css')],
  bundle: true,
  minify: true,
  sourcemap: false,
  format: 'esm',
  target: ['es2020'],
  outdir: path.join(outdir, 'static'),
  nodePaths: [modules],
  logLevel: 'warning',
});
// The page refers to /static/main.js and /static/style.css only.
const html = await readFile(path.join(here, 'src/index.html'), 'utf8');
await writeFile(path.join(outdir, 'index.html'), html);
await copyFile(path.join(here, 'src/favicon.svg'), path.join(outdir, 'static/favicon.svg'));
console.log(`web page built in ${outdir}`);
