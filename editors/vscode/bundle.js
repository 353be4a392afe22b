// Bundles the extension with the libraries it requires into one file,
// dist/extension.js ("vscode" is the editor's own and stays outside), and
// writes the licence of every bundled package into dist/THIRD-PARTY-LICENSES.txt.
// A bundled package without a licence file stops the bundle: the .vsix would
// ship code whose terms it does not carry.
'use strict';
const esbuild = require('esbuild');
const fs = require('fs');
const path = require('path');

const here = __dirname;
const dist = path.join(here, 'dist');

// The package directory of a bundled input: up to the name after the last node_modules/.
function packageDir(input) {
  const m = input.match(/^(.*node_modules\/(?:@[^/]+\/)?[^/]+)\//);
  return m ? path.join(here, m[1]) : null;
}

function licenceFile(dir) {
  const names = fs.readdirSync(dir).filter((n) => /^licen[cs]e(\.(md|txt))?$/i.test(n));
  return names.length ? path.join(dir, names[0]) : null;
}

async function main() {
  fs.rmSync(dist, { recursive: true, force: true });
  const result = await esbuild.build({
    absWorkingDir: here,
    entryPoints: ['extension.js'],
    outfile: 'dist/extension.js',
    bundle: true,
    platform: 'node',
    format: 'cjs',
    target: 'node16',
    external: ['vscode'],
    minify: true,
    metafile: true,
    logLevel: 'warning',
  });
  const dirs = new Set();
  for (const input of Object.keys(result.metafile.inputs)) {
    const dir = packageDir(input);
    if (dir) dirs.add(dir);
  }
  const sections = [];
  for (const dir of [...dirs].sort((a, b) => path.basename(a).localeCompare(path.basename(b)))) {
    const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
    const file = licenceFile(dir);
    if (!file) throw new Error(`${pkg.name} ${pkg.version} is bundled but has no licence file in ${dir}`);
    sections.push(`---- ${pkg.name} ${pkg.version} (${pkg.license})\n\n${fs.readFileSync(file, 'utf8').trim()}\n`);
  }
  fs.writeFileSync(path.join(dist, 'THIRD-PARTY-LICENSES.txt'),
    'dist/extension.js bundles these packages; each comes under its own licence, given here.\n\n' +
    sections.join('\n'));
  console.log(`bundle: dist/extension.js with ${sections.length} packages`);
}

main().catch((e) => {
  console.error(`bundle: ${e.message}`);
  process.exit(1);
});
