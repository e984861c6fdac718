// ctest's entry: node run.mjs TEST_FILE [--needs-run] [--needs-monitor]
// Exits 77 (ctest's skip) with a message when Chromium cannot start here, or
// when the program lacks what the test needs: --needs-run (the multi-station
// "run" command), --needs-monitor (demo --monitor).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { launch, CHROMIUM, QUEVLAN, WEB_DIST } from './common.mjs';

const SKIP = 77;
const [file, ...flags] = process.argv.slice(2);

if (!existsSync(`${WEB_DIST}/index.html`)) {
  console.error(`no built page in ${WEB_DIST}: build the quevlan_web target (needs node and npm)`);
  process.exit(1);
}
try {
  const b = await launch();
  await b.close();
} catch (err) {
  console.log(`SKIP: Chromium (${CHROMIUM}) does not start here: ${String(err.message).split('\n')[0]}`);
  process.exit(SKIP);
}
// What the program offers, from its help as a user reads it.
const help = (args) => (QUEVLAN ? spawnSync(QUEVLAN, args, { encoding: 'utf8' }).stdout || '' : '');
if (flags.includes('--needs-run') && !/^\s+run\s/m.test(help(['--help']))) {
  console.log('SKIP: this quevlan has no "run" command (the multi-station service); the test runs once it has');
  process.exit(SKIP);
}
if (flags.includes('--needs-monitor') && !/--monitor/.test(help(['demo', '--help']))) {
  console.log('SKIP: this quevlan demo has no --monitor option yet');
  process.exit(SKIP);
}
const r = spawnSync(process.execPath, ['--test', '--test-reporter=spec', '--test-concurrency=1', file], { stdio: 'inherit' });
process.exit(r.status ?? 1);
