// The web page in Chromium, driven by Playwright, against the programs:
// for each song the page's lines, its downloads and its machine figures
// must be the programs' own; a damaged song must show the program's line;
// the play button must start audio; the container the page says each
// machine's build.sh chooses must be the one players/<machine>/build.sh
// builds (or refuses with the same words), for the example song and songs
// made here; for a 5-minute song, everything the page shows (lines,
// machine figures, picture, the WAV rendered and its line) must be on the
// page within 2 s of choosing the file, by the page's own clock. The page
// may ask nothing of any server but the local one it came from.
//
// Usage: node page_test.mjs BUILD_DIR DIST_DIR [SCREENSHOT.png]
// BUILD_DIR holds vornal, vornal-ym, vornal-compact, vornal-frames,
// vornal-wav and ymgen.
import { chromium } from 'playwright-core';
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const [buildArg, distArg, shotArg] = process.argv.slice(2);
if (!buildArg || !distArg) {
  console.error('usage: node page_test.mjs BUILD_DIR DIST_DIR [SCREENSHOT.png]');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(buildArg);
const dist = path.resolve(distArg);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vornal-web-'));
let failures = 0;

function check(ok, what, detail) {
  if (ok) {
    console.log('ok   ' + what);
  } else {
    failures++;
    console.log('FAIL ' + what + (detail ? '\n     ' + detail : ''));
  }
}
function same(actual, expected, what) {
  check(actual === expected, what, `page:    ${actual}\n     program: ${expected}`);
}

// A program run in the work folder; its one line (status 0 or 1 both
// give one).
function program(name, args) {
  try {
    return execFileSync(path.join(build, name), args, { cwd: work, encoding: 'utf8' }).trim();
  } catch (e) {
    return String(e.stdout).trim();
  }
}
const file = (name) => fs.readFileSync(path.join(work, name));

// The songs: the example, a VGZ, damaged ones and a 5-minute song.
fs.copyFileSync(path.join(root, 'examples/tune.ym'), path.join(work, 'tune.ym'));
// The generator's small VGM (its dense one is 100 MB), gzip-compressed.
fs.mkdirSync(path.join(work, 'seeds'));
execFileSync(path.join(build, 'ymgen'), ['seeds', path.join(work, 'seeds')]);
fs.writeFileSync(path.join(work, 'small.vgz'), execFileSync('gzip', ['-n', '-c', path.join(work, 'seeds/small.vgm')]));
const tune = file('tune.ym');
fs.writeFileSync(path.join(work, 'cut.ym'), tune.subarray(0, 40));
const vgz = file('small.vgz');
const broken = Buffer.from(vgz);
broken.fill(0x55, 12, 40); // inside the deflate stream
fs.writeFileSync(path.join(work, 'broken.vgz'), broken);
execFileSync(path.join(build, 'ymgen'), ['tune', '15000', '300', path.join(work, 'long.ym')]);

// Songs made here for the machines' containers: YM5! songs whose 16
// registers are all new every frame (a fixed pseudo-random sequence:
// nothing for a compact song to replay, about 15 bytes a frame), with a
// comment of the given length (a long prefix, which a banked container
// keeps with the player), at the given rate (above 50 Hz, the builds
// resample it).
function madeSong(frames, commentBytes, rate) {
  const head = Buffer.alloc(34);
  head.write('YM5!LeOnArD!', 0, 'latin1');
  head.writeUInt32BE(frames, 12);
  head.writeUInt32BE(1, 16); // interleaved, no digidrums
  head.writeUInt32BE(2000000, 22);
  head.writeUInt16BE(rate, 26);
  const strings = Buffer.concat([Buffer.from('made\0here\0', 'latin1'), Buffer.alloc(commentBytes, 0x63), Buffer.from([0])]);
  const planes = Buffer.alloc(16 * frames);
  let x = 12345;
  for (let f = 0; f < frames; f++) {
    for (let r = 0; r < 16; r++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      const v = (x >>> 16) & 0xff;
      planes[r * frames + f] = r !== 13 ? v : f % 3 ? v & 0x0f : 0xff;
    }
  }
  return Buffer.concat([head, strings, planes, Buffer.from('End!', 'latin1')]);
}
// By the builds' rules (as they built these songs): a MegaROM of 3 pages
// and a 128 of 5 pages; a 32 KiB ROM (the song resampled to 42 frames)
// and, on the Spectrum, a prefix too long for the 128's program area; too
// many pages for the 128 and a prefix too long for the MegaROM's bank 0.
// Whatever the page says, the builds decide.
const containerSongs = { 'dense.ym': [2500, 0, 50], 'comment.ym': [50, 29000, 60], 'both.ym': [9000, 29000, 50] };
for (const [name, [frames, comment, rate]] of Object.entries(containerSongs)) {
  fs.writeFileSync(path.join(work, name), madeSong(frames, comment, rate));
}

// The machines' figures against the measured table in docs/replay.md.
const machines = JSON.parse(fs.readFileSync(path.join(root, 'web/machines.json'), 'utf8')).machines;
const replayDoc = fs.readFileSync(path.join(root, 'docs/replay.md'), 'utf8').split('\n');
for (const m of machines) {
  const row = replayDoc.find((l) => l.startsWith(m.row));
  check(row !== undefined, `${m.id}: docs/replay.md has the row "${m.row}"`);
  if (!row) continue;
  const cells = row.split('|').map((c) => c.trim());
  const worst = (c) => (c.match(/\/\s*([\d,]+)[^/]*$/) || [])[1];
  same(String(m.worstExample), worst(cells[6]), `${m.id}: worst cycles on the example song`);
  same(String(m.worstTests), worst(cells[7]), `${m.id}: worst cycles on the test songs`);
  const frame = m.frameCycles.toLocaleString('en-US');
  check(replayDoc.some((l) => l.includes(frame)), `${m.id}: docs/replay.md gives a frame of ${frame} cycles`);
}

// players/<machine>/build.sh on each of those songs and the example song,
// for the machines with containers to choose from (the ST's program takes
// any song), two at a time while the browser does the rest; each build's
// line in the page's words: what it built (after "... Hz, "), or "none: "
// and its refusal. Only where the build's tools are present.
const choosers = machines.filter((x) => x.build && x.containers.length > 1);
const buildTools = { msx: ['sdcc', 'sdasz80', 'makebin'], zx128: ['sdcc', 'sdasz80', 'makebin', 'python3'] };
const onPath = (cmd) => {
  try {
    execFileSync('sh', ['-c', 'command -v "$0"', cmd], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
};
const buildJobs = [];
for (const m of choosers) {
  const missing = buildTools[m.id].filter((t) => !onPath(t));
  if (missing.length) {
    console.log(`skip ${m.id}: the page's container is not compared with ${m.build.script}'s (${missing.join(', ')} not found)`);
    continue;
  }
  for (const song of ['tune.ym', ...Object.keys(containerSongs)]) buildJobs.push({ m, song });
}
function runBuild({ m, song }) {
  return new Promise((resolve) => {
    const started = Date.now();
    execFile('bash', [path.join(root, m.build.script), song, `${m.id}-${song}.out`],
      { cwd: work, encoding: 'utf8', env: { ...process.env, VORNAL_BIN_DIR: build } }, (err, stdout, stderr) => {
        const built = stdout.match(/: a song of \d+ frames at \d+ Hz, (.*)$/m);
        const refused = stderr.match(/build\.sh: (song too large: .*)$/m);
        const text = !err && built ? built[1] : refused ? 'none: ' + refused[1] : (stderr || stdout).trim();
        resolve({ m, song, text, ms: Date.now() - started });
      });
  });
}
const buildsDone = (async () => {
  const results = [];
  const next = async () => {
    while (buildJobs.length) results.push(await runBuild(buildJobs.shift()));
  };
  await Promise.all([next(), next()]);
  return results;
})();

// What the page sends: wasm and script, at most 500 KB gzip-compressed.
const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(dist, f)), { level: 9 }).length;
const sizes = ['vornal.wasm', 'vornal.js', 'app.js', 'calls.js', 'render_worker.js', 'machines.js'].map(gz);
const total = sizes.reduce((a, b) => a + b, 0);
console.log(`size: wasm ${sizes[0]} + script ${total - sizes[0]} = ${total} bytes gzip-compressed`);
check(total <= 500 * 1000, 'wasm and script within 500 KB gzip-compressed');

// A static server on a free port.
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', '0', '--directory', dist], {
  stdio: ['ignore', 'pipe', 'pipe'],
});
const origin = await new Promise((resolve, reject) => {
  let text = '';
  const look = (d) => {
    text += d;
    const m = text.match(/port (\d+)/);
    if (m) resolve(`http://127.0.0.1:${m[1]}`);
  };
  server.stdout.on('data', look);
  server.stderr.on('data', look);
  server.on('exit', () => reject(new Error('http.server ended: ' + text)));
});

// A new empty profile; Playwright takes it as the persistent context's.
const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'vornal-chromium-')), {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  acceptDownloads: true,
  viewport: { width: 1200, height: 900 },
});
const page = await context.newPage();
const foreign = [];
page.on('request', (r) => {
  const u = r.url();
  if (!u.startsWith(origin + '/') && !u.startsWith('blob:') && !u.startsWith('data:')) foreign.push(u);
});
page.on('console', (m) => { if (process.env.VORNAL_WEB_DEBUG) console.log('console: ' + m.text()); });
page.on('pageerror', (e) => check(false, 'no script error on the page', String(e)));
await page.goto(origin + '/index.html');
await page.waitForSelector('body[data-ready="1"]');

const names = (n) => {
  const base = n.replace(/\.[^.]*$/, '');
  return { ym: base + '-vornal.ym', pk: base + '.pk', vc: base + '.vc', wav: base + '.wav' };
};

// Sets the page's options, then chooses the song; waits for its result.
async function choose(song, o) {
  await page.selectOption('#machine', o.machine || '');
  await page.fill('#rate', o.rate ? String(o.rate) : '');
  await page.setChecked('#exact', !!o.exact);
  await page.setChecked('#strip', !!o.strip);
  await page.selectOption('#chip', o.chip || 'ym');
  await page.selectOption('#stereo', o.stereo || 'abc');
  await page.evaluate(() => {
    delete document.body.dataset.shownMs;
    document.getElementById('error').hidden = true;
  });
  await page.setInputFiles('#file', []); // choosing the same file again fires no change
  await page.setInputFiles('#file', path.join(work, song));
  await page.waitForFunction(() => document.body.dataset.shownMs !== undefined ||
    !document.getElementById('error').hidden, null, { timeout: 15000, polling: 100 }).catch(async (e) => {
    console.log('status: ' + await page.evaluate(() => document.getElementById('status').textContent + ' | ' + JSON.stringify(document.body.dataset)));
    throw e;
  });
}
const text = (sel) => page.$eval(sel, (e) => e.textContent);

async function download(id) {
  const [d] = await Promise.all([page.waitForEvent('download'), page.click('#' + id)]);
  return fs.readFileSync(await d.path());
}

const converterArgs = (o) => [
  ...(o.machine ? ['--machine', o.machine] : []), ...(o.rate ? ['--rate', String(o.rate)] : []),
  ...(o.exact ? ['--exact'] : []), ...(o.strip ? ['--strip'] : [])];

const cases = [
  { song: 'tune.ym', o: {}, shot: true },
  { song: 'tune.ym', o: { machine: 'cpc', strip: true, chip: 'ay', stereo: 'acb' } },
  { song: 'small.vgz', o: { machine: 'msx', rate: 60, exact: true, stereo: 'mono' } },
];
for (const { song, o, shot } of cases) {
  const label = `${song} ${JSON.stringify(o)}`;
  await choose(song, o);
  const n = names(song);
  const lines = {
    convert: program('vornal-ym', [...converterArgs(o), song, n.ym]),
    pack: program('vornal', [n.ym, n.pk]),
    compact: program('vornal-compact', [n.ym, n.vc]),
    wav: program('vornal-wav', ['--chip', o.chip || 'ym', '--stereo', o.stereo || 'abc', n.pk, n.wav]),
  };
  for (const [k, line] of Object.entries(lines)) same(await text('#line-' + k), line, `${label}: the ${k} line`);
  for (const [id, f] of [['dl-ym', n.ym], ['dl-pk', n.pk], ['dl-vc', n.vc], ['dl-wav', n.wav]]) {
    const got = await download(id);
    check(got.equals(file(f)), `${label}: downloaded ${f} is the program's, byte for byte`,
      `${got.length} bytes against ${file(f).length}`);
  }
  // Each machine's figures: the song retuned with --machine and the same
  // options, packed and compacted by the programs.
  for (const m of machines) {
    const line = program('vornal-ym', ['--machine', m.id, ...converterArgs({ ...o, machine: '' }), song, m.id + '.ym']);
    const cents = (line.match(/worst pitch error (-?[\d.]+) cents/) || [])[1] || '0.00';
    const pageCents = (await text(`[data-k="${m.id}-cents"]`)).split(' ')[0];
    same(pageCents, cents, `${label}: ${m.id} worst pitch error`);
    program('vornal', [m.id + '.ym', m.id + '.pk']);
    program('vornal-compact', [m.id + '.ym', m.id + '.vc']);
    same(await text(`[data-k="${m.id}-packed"]`), String(file(m.id + '.pk').length), `${label}: ${m.id} packed bytes`);
    same(await text(`[data-k="${m.id}-compact"]`), String(file(m.id + '.vc').length), `${label}: ${m.id} compact bytes`);
    check((await text(`[data-k="${m.id}-cycles"]`)).startsWith(`${m.worstExample} (example song), ${m.worstTests} (test songs)`),
      `${label}: ${m.id} worst cycles shown`);
  }
  if (shot && shotArg) await page.screenshot({ path: shotArg, fullPage: true });
  await page.click('#play');
  const state = await page.waitForFunction(() => window.vornalAudio && window.vornalAudio.started &&
    window.vornalAudio.ctx.state === 'running' && window.vornalAudio.ctx.state, null, { timeout: 10000, polling: 100 })
    .then((h) => h.jsonValue()).catch(() => 'not running');
  same(state, 'running', `${label}: the play button starts audio`);
  await page.click('#stop');
}

// Damaged songs: the program's line, and nothing else shown.
for (const song of ['cut.ym', 'broken.vgz']) {
  await choose(song, {});
  const line = program('vornal-ym', [song, names(song).ym]);
  check(line.startsWith('Bad song '), `${song}: the program calls it damaged`, line);
  same(await text('#error'), line, `${song}: the page shows the program's line`);
  check(await page.$eval('#result', (e) => e.hidden), `${song}: no result shown`);
}

// The builds over before the speed check, so as not to slow it.
const buildsStarted = Date.now();
const builds = await buildsDone;
console.log(`builds: ${builds.length} of players/*/build.sh, ${builds.map((b) => b.ms).reduce((a, b) => a + b, 0)} ms in all, ` +
  `${Date.now() - buildsStarted} ms waited for after the page's other checks`);

// Speed: the page's own time from choosing the file to the last result on
// the page, the WAV included. Other work on a loaded machine (a load
// average above its processor count) may slow one try: then one more, with
// the same limit.
let ms = Infinity;
for (let attempt = 1; attempt <= 2; attempt++) {
  const load = os.loadavg()[0];
  await choose('long.ym', {});
  ms = Number(await page.evaluate(() => document.body.dataset.shownMs));
  const stages = await page.evaluate(() => document.body.dataset.stages);
  console.log(`speed: a 5-minute song (15000 frames at 50 Hz) shown in ${ms.toFixed(1)} ms ` +
    `(ms per step: ${stages}; load average ${load.toFixed(2)} on ${os.cpus().length} processors)`);
  if (ms < 2000 || load <= os.cpus().length) break;
}
check(ms < 2000, 'a 5-minute song shown in under 2 s');
program('vornal-ym', ['long.ym', 'long-vornal.ym']);
program('vornal', ['long-vornal.ym', 'long.pk']);
same(await text('#line-wav'), program('vornal-wav', ['long.pk', 'long.wav']), 'long.ym: the wav line');
check((await download('dl-wav')).equals(file('long.wav')), 'long.ym: downloaded long.wav is the program\'s');

// The container each machine's build.sh chooses: the page's against the
// builds' own lines; the ST's program with the song as its build packs it
// (converted with --machine st, at most 50 Hz).
const pageFits = {};
for (const song of ['tune.ym', ...Object.keys(containerSongs)]) {
  await choose(song, {});
  for (const m of choosers) pageFits[m.id + ' ' + song] = await text(`[data-k="${m.id}-fits"]`);
  const rate = containerSongs[song] && containerSongs[song][2] > 50 ? ['--rate', '50'] : [];
  program('vornal-ym', ['--machine', 'st', ...rate, song, 'st-build.ym']);
  program('vornal', ['st-build.ym', 'st-build.pk']);
  same(await text('[data-k="st-fits"]'), `TOS program with the packed song (${file('st-build.pk').length} bytes)`,
    `${song}: st: a TOS program with the song packed as players/atari-st/build.sh packs it`);
}
for (const { m, song, text: line } of builds) {
  same(pageFits[m.id + ' ' + song], line, `${song}: ${m.id}: the container ${m.build.script} chooses, by the player bytes ` +
    `in web/machines.json (${line})`);
}

check(foreign.length === 0, 'no request beyond the local server', foreign.join(' '));
await context.close();
server.kill();
fs.rmSync(work, { recursive: true, force: true });
console.log(failures === 0 ? 'web page: all checks passed' : `web page: ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
