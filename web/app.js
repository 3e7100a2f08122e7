// The page: reads the chosen file, runs the module's calls (vornal_web.cpp)
// and shows their lines, the machines' figures, a picture and the files.
// Everything stays in this tab: files are read with FileReader and given
// back as blob links.
'use strict';

const $ = (id) => document.getElementById(id);
const machines = VORNAL_MACHINES.machines;
const clocks = { st: 2000000, msx: 1789772, zx128: 1773400, cpc: 1000000 };
let mod = null;
let current = null; // { bytes, name }
let wav = null; // the shown song's render: its bytes() give the WAV
let audio = null;
let urls = [];

// Runs one module call on `bytes` (calls.js).
function call(fn, bytes, args) {
  return vornalCall(mod, fn, bytes, args);
}

// The WAV is rendered in a worker (render_worker.js) while this thread does
// the rest, and kept there until it is played or saved; where no worker
// starts, here. A render the page no longer waits for is not stopped (a
// new worker would have to load and warm up again) but not waited for:
// the worker skips those it has not started.
let worker = null;
let rendering = null; // { id, resolve, song, args } of the render asked for
let fetching = new Map(); // render id -> resolve, for the WAV's bytes
let renderId = 0;

function renderHere(song, args) {
  const t = performance.now();
  const w = call('wav', song, args);
  w.ms = performance.now() - t;
  w.bytes = () => Promise.resolve(w.out);
  return Promise.resolve(w);
}

function renderWav(song, args) {
  if (!worker && !startWorker()) return renderHere(song, args);
  const id = ++renderId;
  return new Promise((resolve) => {
    rendering = { id, resolve, song, args };
    worker.postMessage({ id, type: 'render', song, args });
  });
}

// The bytes of render `id`, from the worker; null if it has gone since.
function workerBytes(id) {
  if (!worker) return Promise.resolve(null);
  return new Promise((resolve) => {
    fetching.set(id, resolve);
    worker.postMessage({ id, type: 'bytes' });
  });
}

// Started with the page, so that it has its module ready (and warmed up)
// by the time a song is chosen.
function startWorker() {
  try {
    worker = new Worker('render_worker.js');
  } catch (e) {
    return false;
  }
  worker.onmessage = (e) => {
    const { id, type } = e.data;
    if (type === 'ready') {
      workerReady();
      return;
    }
    if (type === 'bytes') {
      const resolve = fetching.get(id);
      fetching.delete(id);
      if (resolve) resolve(e.data.out);
      return;
    }
    if (!rendering || id !== rendering.id) return;
    const r = rendering;
    rendering = null;
    const w = e.data.result;
    let out = null;
    w.bytes = () => out || (out = workerBytes(id));
    r.resolve(w);
  };
  worker.onerror = () => {
    workerReady(); // renders fall back to this thread
    const r = rendering;
    worker.terminate();
    worker = null;
    rendering = null;
    fetching.forEach((resolve) => resolve(null));
    fetching = new Map();
    if (r) r.resolve(renderHere(r.song, r.args));
  };
  return true;
}

function options() {
  const rate = $('rate').value.trim();
  return {
    machine: $('machine').value,
    rate: rate === '' ? 0 : Math.max(0, Math.min(65535, parseInt(rate, 10) || 0)),
    exact: $('exact').checked ? 1 : 0,
    strip: $('strip').checked ? 1 : 0,
    chip: $('chip').value === 'ay' ? 1 : 0,
    stereo: { abc: 0, acb: 1, mono: 2 }[$('stereo').value],
  };
}

// The names of the files made from `name`; the test gives the programs
// the same ones, so that the lines match.
function names(name) {
  const dot = name.lastIndexOf('.');
  const base = dot > 0 ? name.slice(0, dot) : name;
  return { ym: base + '-vornal.ym', pk: base + '.pk', vc: base + '.vc', wav: base + '.wav' };
}

function addLine(text, id) {
  const div = document.createElement('div');
  div.className = 'line';
  div.textContent = text;
  if (id) div.id = id;
  $('lines').appendChild(div);
}

// A download link. A lazy one gets its bytes (a function giving them) and
// makes its blob when first clicked: for a 5-minute WAV, fetching the
// bytes and copying them into a blob cost more than the render.
function addDownload(bytes, fileName, type, id, lazy) {
  const a = document.createElement('a');
  a.download = fileName;
  a.id = id;
  a.textContent = fileName;
  const make = (b) => {
    const url = URL.createObjectURL(new Blob([b], { type }));
    urls.push(url);
    a.href = url;
  };
  if (!lazy) make(bytes);
  else {
    a.href = '#';
    a.addEventListener('click', async (e) => {
      if (a.href.startsWith('blob:')) return;
      e.preventDefault();
      const b = await bytes();
      if (!b || !a.isConnected) return;
      make(b);
      a.click();
    });
  }
  $('downloads').appendChild(a);
}

function showError(line) {
  $('error').textContent = line;
  $('error').hidden = false;
  $('result').hidden = true;
}

// Each chosen file or option change is one run; a run that a later one
// has replaced shows nothing more.
let runId = 0;

// Does everything the page shows for the chosen song. `t0` is when the
// file was chosen: the time the page reports (data-shown-ms) runs from it
// to the moment the last of the results, the WAV included, is on the page.
async function process(t0) {
  if (!current) return;
  const run = ++runId;
  if (t0 === undefined) t0 = performance.now();
  stop();
  urls.forEach((u) => URL.revokeObjectURL(u));
  urls = [];
  wav = null;
  $('play').disabled = true;
  $('lines').textContent = '';
  $('downloads').textContent = '';
  $('machines').textContent = '';
  $('error').hidden = true;
  const stages = { read: performance.now() - t0 };
  let t = performance.now();
  const lap = (name) => {
    const now = performance.now();
    stages[name] = (stages[name] || 0) + now - t;
    t = now;
  };
  const o = options();
  const n = names(current.name);
  const kind = call('kind', current.bytes, []).status;
  let song = current.bytes; // what is rendered: a packed or compact song
  let songName = current.name;
  let converted = null;
  let packed = null;
  if (kind === 0) {
    const c = call('convert', current.bytes, [current.name, n.ym, clocks[o.machine] || 0, o.rate, o.exact, o.strip]);
    if (c.status !== 0) return showError(c.line);
    converted = c.out;
    addLine(c.line, 'line-convert');
    packed = call('pack', converted, [n.ym, n.pk]);
    if (packed.status !== 0) return showError(packed.line);
    addLine(packed.line, 'line-pack');
    song = packed.out;
    songName = n.pk;
  }
  lap('convert');
  const rendered = renderWav(song, [songName, n.wav, o.chip, o.stereo, 44100]);
  addLine('vornal-wav: rendering ' + songName + '…', 'line-wav');
  let compacted = null;
  if (kind === 0) {
    addDownload(converted, n.ym, 'application/octet-stream', 'dl-ym');
    addDownload(packed.out, n.pk, 'application/octet-stream', 'dl-pk');
    const v = call('compact', converted, [n.ym, n.vc, 0]);
    addLine(v.line, 'line-compact');
    if (v.status === 0) addDownload(v.out, n.vc, 'application/octet-stream', 'dl-vc');
    compacted = v;
  } else {
    addLine(current.name + ' is a ' + (kind === 1 ? 'packed' : 'compact') +
      ' song: rendered as it is; converting, packing and the machines need a song vornal-ym reads.');
  }
  lap('compact');
  if (kind === 0) machineTable(o, { bytes: converted, packed, compacted }, lap);
  drawPicture(kind === 2 ? null : song);
  lap('picture');
  $('result').hidden = false;
  const w = await rendered;
  if (run !== runId) return;
  stages.wav = w.ms;
  stages.waited = performance.now() - t;
  if (w.status !== 0) return showError(w.line);
  $('line-wav').textContent = w.line;
  wav = w;
  addDownload(w.bytes, n.wav, 'audio/wav', 'dl-wav', true);
  $('play').disabled = false;
  // On the page once it has been laid out and painted.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  if (run !== runId) return;
  const shown = performance.now() - t0;
  document.body.dataset.stages = JSON.stringify(Object.fromEntries(
    Object.entries(stages).map(([k, v]) => [k, Math.round(v)])));
  document.body.dataset.shownMs = shown.toFixed(1);
  $('status').textContent = 'Shown ' + shown.toFixed(0) + ' ms after the file was chosen.';
}

function cell(tr, text, cls, key) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  if (key) td.dataset.k = key;
  tr.appendChild(td);
  return td;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// One conversion's packed and compact songs, made once for all the
// machines whose conversion gives the same bytes (the page's own, another
// machine's at the same clock, a build's): packing and compacting depend
// on the bytes alone. A failed call's line names the files, so only
// successes are shared.
function songOf(made, bytes) {
  let s = made.find((x) => sameBytes(x.bytes, bytes));
  if (!s) made.push(s = { bytes, compacts: new Map() });
  return s;
}
function packedOf(s, id) {
  if (!s.packed || s.packed.status !== 0) s.packed = call('pack', s.bytes, [id + '.ym', id + '.pk']);
  return s.packed;
}
function compactOf(s, id, page) {
  let v = s.compacts.get(page);
  if (!v || v.status !== 0) s.compacts.set(page, v = call('compact', s.bytes, [id + '.ym', id + '.vc', page]));
  return v;
}

const be = (b, at, n) => { let v = 0; for (let i = 0; i < n; i++) v = v * 256 + b[at + i]; return v; };
const hex4 = (v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0');
const fill = (text, values) => text.replace(/\{(\w+)\}/g, (_, k) => String(values[k]));

// The song as players/<machine>/build.sh converts it (song-pipeline.sh):
// retuned with --machine, --strip for the players without digidrums,
// resampled to 50 Hz when faster; the page's converter options do not
// reach the build.
function buildConversion(m) {
  const args = (rate) => [current.name, m.id + '.ym', m.clock, rate, 0, m.build.strip ? 1 : 0];
  let c = call('convert', current.bytes, args(0));
  if (c.status === 0 && be(c.out, 26, 2) > 50) c = call('convert', current.bytes, args(50));
  return c;
}

// The container build.sh would choose for the song, by its own rules and
// in its words: { ok, text }, or the line of the call that failed.
function chooseContainer(m, made) {
  const c = buildConversion(m);
  if (c.status !== 0) return { ok: false, text: c.line };
  const s = songOf(made, c.out);
  // The converted song's prefix: all before the 16 register planes and End!.
  const prefix = c.out.length - 16 * be(c.out, 12, 4) - 4;
  for (const k of m.containers) {
    if (k.kind === 'program') {
      const p = packedOf(s, m.id);
      if (p.status !== 0) return { ok: false, text: p.line };
      return { ok: true, text: fill(k.built, { size: p.out.length }) };
    }
    const v = compactOf(s, m.id, k.kind === 'paged' ? k.page : 0);
    if (v.status !== 0) return { ok: false, text: v.line };
    if (k.kind === 'whole') {
      const used = k.player + v.out.length;
      if (v.out.length >= k.room || used > k.room) continue;
      return { ok: true, text: fill(k.built, { used, last: hex4(k.base + used - 1) }) };
    }
    // Paged: the prefix and the 8-byte compact header stay with the player.
    const head = prefix + 8;
    const pages = Math.ceil((v.out.length - head) / k.page);
    if (pages > k.pages) return { ok: false, text: fill(k.tooManyPages, { size: v.out.length, pages }) };
    const used = k.player + head;
    if (used > k.room) return { ok: false, text: fill(k.headTooLarge, { used, end: k.base + used }) };
    // A MegaROM's banks: a power of two, at least 8 (128 KiB).
    let banks = 8;
    while (banks < pages + 1) banks *= 2;
    return { ok: true, text: fill(k.built, { pages, s: pages === 1 ? '' : 's', last: hex4(k.base + used - 1), romKiB: banks * 16 }) };
  }
  return { ok: false, text: 'song too large for ' + m.containers.map((k) => k.name).join(', ') };
}

// Per machine: the song retuned to its clock with the page's other
// converter options, packed and compacted; the container its build.sh
// would choose; the cycles.
function machineTable(o, main, lap) {
  const made = [{ bytes: main.bytes, packed: main.packed, compacts: new Map([[0, main.compacted]]) }];
  const table = document.createElement('table');
  table.innerHTML = '<tr><th>Machine</th><th>Worst pitch error (cents)</th><th>Packed bytes</th>' +
    '<th>Compact bytes</th><th>Fits (the container build.sh chooses)</th><th>Worst cycles per frame (packed songs)</th></tr>';
  for (const m of machines) {
    const tr = document.createElement('tr');
    cell(tr, m.name + ' (' + m.clock + ' Hz)');
    const c = call('convert', current.bytes, [current.name, m.id + '.ym', m.clock, o.rate, o.exact, o.strip]);
    lap('convert');
    if (c.status !== 0) {
      cell(tr, c.line).colSpan = 5;
      table.appendChild(tr);
      continue;
    }
    cell(tr, c.figures[0] ? c.figures[1].toFixed(2) : '0.00 (same clock)', 'n', m.id + '-cents');
    const s = songOf(made, c.out);
    const p = packedOf(s, m.id);
    const v = compactOf(s, m.id, 0);
    lap('compact');
    cell(tr, p.status === 0 ? String(p.out.length) : p.line, 'n', m.id + '-packed');
    cell(tr, v.status === 0 ? String(v.out.length) : v.line, 'n', m.id + '-compact');
    const fits = cell(tr, '');
    if (m.build) {
      const chosen = chooseContainer(m, made);
      lap('containers');
      const div = document.createElement('div');
      div.className = chosen.ok ? 'yes' : 'no';
      div.dataset.k = m.id + '-fits';
      div.textContent = chosen.ok ? chosen.text : 'none: ' + chosen.text;
      fits.appendChild(div);
    }
    const note = document.createElement('div');
    note.className = 'note';
    note.textContent = m.containerNote;
    fits.appendChild(note);
    cell(tr, m.worstExample + ' (example song), ' + m.worstTests + ' (test songs) of ' +
      m.frameCycles + ': ' + m.routine, null, m.id + '-cycles');
    table.appendChild(tr);
  }
  $('machines').appendChild(table);
}

// Notes over time per channel, from the decoder's frames. A long song has
// many frames to a pixel column: a mark the column already has, at the
// same height and loudness, is not drawn again.
function drawPicture(packed) {
  const cv = $('picture');
  const g = cv.getContext('2d');
  g.fillStyle = '#101018';
  g.fillRect(0, 0, cv.width, cv.height);
  if (!packed) return;
  const f = call('frames', packed, []);
  if (f.status !== 0) return;
  const frames = f.figures[0];
  const loop = f.figures[1];
  const clock = f.figures[3];
  const lane = cv.height / 3;
  const colours = ['255,120,90', '110,220,120', '110,160,255'];
  const styles = colours.map((c) => Array.from({ length: 16 }, (_, vol) =>
    'rgba(' + c + ',' + (0.25 + vol / 20).toFixed(2) + ')'));
  const low = 24, high = 108; // MIDI notes shown
  const dx = cv.width / Math.max(1, frames);
  for (let ch = 0; ch < 3; ch++) {
    g.fillStyle = '#222230';
    g.fillRect(0, ch * lane + lane - 1, cv.width, 1);
  }
  const r = f.out;
  const seen = [new Set(), new Set(), new Set()];
  let column = -1;
  for (let i = 0; i < frames; i++) {
    const at = i * 16;
    const x = Math.floor(i * dx);
    if (x !== column) {
      column = x;
      seen.forEach((s) => s.clear());
    }
    for (let ch = 0; ch < 3; ch++) {
      if (r[at + 7] & (1 << ch)) continue; // tone off
      const vol = r[at + 8 + ch] & 0x10 ? 15 : r[at + 8 + ch] & 0x0f;
      if (vol === 0) continue;
      const period = r[at + ch * 2] | ((r[at + ch * 2 + 1] & 0x0f) << 8);
      if (period === 0) continue;
      const note = 69 + 12 * Math.log2(clock / (16 * period) / 440);
      if (note < low || note > high) continue;
      const y = ch * lane + lane - 2 - ((note - low) / (high - low)) * (lane - 4);
      if (dx < 1) {
        const key = Math.round(y * 4) * 16 + vol;
        if (seen[ch].has(key)) continue;
        seen[ch].add(key);
      }
      g.fillStyle = styles[ch][vol];
      g.fillRect(i * dx, y - 1, Math.max(1, dx), 2);
    }
  }
  g.strokeStyle = '#ffffff';
  g.setLineDash([4, 4]);
  g.beginPath();
  g.moveTo(loop * dx + 0.5, 0);
  g.lineTo(loop * dx + 0.5, cv.height);
  g.stroke();
  g.setLineDash([]);
  g.fillStyle = '#ffffff';
  g.font = '12px sans-serif';
  g.fillText('loop', loop * dx + 4, 12);
  ['A', 'B', 'C'].forEach((c, ch) => g.fillText(c, 4, ch * lane + 14));
}

// The WAV's 16-bit samples into an AudioBuffer: the very render of the
// .wav file.
async function play() {
  if (!wav) return;
  const shown = wav;
  const wavBytes = await wav.bytes();
  if (!wavBytes || wav !== shown) return;
  stop();
  const view = new DataView(wavBytes.buffer, wavBytes.byteOffset, wavBytes.byteLength);
  const channels = view.getUint16(22, true);
  const rate = view.getUint32(24, true);
  const count = (wavBytes.length - 44) / (2 * channels);
  const ctx = new AudioContext({ sampleRate: rate });
  const buffer = ctx.createBuffer(channels, Math.max(1, count), rate);
  // WebAssembly is little-endian like the WAV, and so is every machine
  // the page runs on; the worker's bytes start a buffer of their own.
  const pcm = new Int16Array(wavBytes.buffer, wavBytes.byteOffset + 44, count * channels);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0, j = c; i < count; i++, j += channels) data[i] = pcm[j] / 32768;
  }
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start();
  audio = { ctx, source, started: true };
  window.vornalAudio = audio;
}

function stop() {
  if (!audio) return;
  try { audio.source.stop(); } catch (e) { /* already ended */ }
  audio.ctx.close();
  audio = null;
}

$('file').addEventListener('change', () => {
  const t0 = performance.now();
  const file = $('file').files[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => {
    current = { bytes: new Uint8Array(reader.result), name: file.name };
    process(t0);
  };
  reader.readAsArrayBuffer(file);
});
['machine', 'rate', 'exact', 'strip', 'chip', 'stereo'].forEach((id) =>
  $(id).addEventListener('change', () => process()));
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);

// Ready once this thread's module and the worker's are loaded and warmed
// up (a song chosen before is still taken, only slower).
let waitingFor = 2;
function workerReady() {
  if (worker && worker.ready) return;
  if (worker) worker.ready = true;
  oneReady();
}
function oneReady() {
  if (--waitingFor !== 0) return;
  $('status').textContent = 'Ready: choose a song.';
  document.body.dataset.ready = '1';
}

VornalModule().then((m) => {
  mod = m;
  vornalWarmUp(mod, ['compact', 'frames']);
  if (!startWorker()) oneReady();
  oneReady();
});
