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
let wavBytes = null;
let audio = null;
let urls = [];

// Runs one module call on `bytes`; returns { status, line, out, figures }.
function call(fn, bytes, args) {
  const p = mod._vw_alloc(bytes.length);
  mod.HEAPU8.set(bytes, p);
  const strings = [];
  const conv = args.map((a) => {
    if (typeof a !== 'string') return a;
    const n = mod.lengthBytesUTF8(a) + 1;
    const s = mod._vw_alloc(n);
    mod.stringToUTF8(a, s, n);
    strings.push(s);
    return s;
  });
  const status = mod['_vw_' + fn](p, bytes.length, ...conv);
  mod._vw_free(p);
  strings.forEach((s) => mod._vw_free(s));
  const size = mod._vw_out_size();
  const ptr = mod._vw_out();
  const out = mod.HEAPU8.slice(ptr, ptr + size);
  const figures = [];
  for (let i = 0; i < 8; i++) figures.push(mod._vw_figure(i));
  return { status, line: mod.UTF8ToString(mod._vw_line()), out, figures };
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

function addDownload(bytes, fileName, type, id) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  urls.push(url);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.id = id;
  a.textContent = fileName;
  $('downloads').appendChild(a);
}

function showError(line) {
  $('error').textContent = line;
  $('error').hidden = false;
  $('result').hidden = true;
}

function process() {
  if (!current) return;
  stop();
  urls.forEach((u) => URL.revokeObjectURL(u));
  urls = [];
  $('lines').textContent = '';
  $('downloads').textContent = '';
  $('machines').textContent = '';
  $('error').hidden = true;
  const o = options();
  const n = names(current.name);
  const t0 = performance.now();
  const kind = call('kind', current.bytes, []).status;
  let song = current.bytes; // what is rendered: a packed or compact song
  let songName = current.name;
  let converted = null;
  if (kind === 0) {
    const c = call('convert', current.bytes, [current.name, n.ym, clocks[o.machine] || 0, o.rate, o.exact, o.strip]);
    if (c.status !== 0) return showError(c.line);
    converted = c.out;
    addLine(c.line, 'line-convert');
    const p = call('pack', converted, [n.ym, n.pk]);
    if (p.status !== 0) return showError(p.line);
    addLine(p.line, 'line-pack');
    song = p.out;
    songName = n.pk;
    addDownload(converted, n.ym, 'application/octet-stream', 'dl-ym');
    addDownload(p.out, n.pk, 'application/octet-stream', 'dl-pk');
  }
  const w = call('wav', song, [songName, n.wav, o.chip, o.stereo, 44100]);
  if (w.status !== 0) return showError(w.line);
  const t1 = performance.now();
  addLine(w.line, 'line-wav');
  wavBytes = w.out;
  if (kind === 0) {
    const v = call('compact', converted, [n.ym, n.vc, 0]);
    if (v.status !== 0) addLine(v.line, 'line-compact');
    else {
      addLine(v.line, 'line-compact');
      addDownload(v.out, n.vc, 'application/octet-stream', 'dl-vc');
    }
  } else {
    addLine(current.name + ' is a ' + (kind === 1 ? 'packed' : 'compact') +
      ' song: rendered as it is; converting, packing and the machines need a song vornal-ym reads.');
  }
  addDownload(w.out, n.wav, 'audio/wav', 'dl-wav');
  drawPicture(kind === 2 ? null : song);
  if (kind === 0) machineTable(o);
  $('result').hidden = false;
  // Convert, pack and render: the time the speed test reads.
  document.body.dataset.renderMs = (t1 - t0).toFixed(1);
  $('status').textContent = 'Converted, packed and rendered in ' + (t1 - t0).toFixed(0) + ' ms.';
}

function cell(tr, text, cls, key) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  if (key) td.dataset.k = key;
  tr.appendChild(td);
  return td;
}

// Per machine: the song retuned to its clock with the page's other
// converter options, packed and compacted; the containers; the cycles.
function machineTable(o) {
  const table = document.createElement('table');
  table.innerHTML = '<tr><th>Machine</th><th>Worst pitch error (cents)</th><th>Packed bytes</th>' +
    '<th>Compact bytes</th><th>Fits</th><th>Worst cycles per frame (packed songs)</th></tr>';
  for (const m of machines) {
    const tr = document.createElement('tr');
    cell(tr, m.name + ' (' + m.clock + ' Hz)');
    const c = call('convert', current.bytes, [current.name, m.id + '.ym', m.clock, o.rate, o.exact, o.strip]);
    if (c.status !== 0) {
      cell(tr, c.line).colSpan = 5;
      table.appendChild(tr);
      continue;
    }
    cell(tr, c.figures[0] ? c.figures[1].toFixed(2) : '0.00 (same clock)', 'n', m.id + '-cents');
    const p = call('pack', c.out, [m.id + '.ym', m.id + '.pk']);
    const v = call('compact', c.out, [m.id + '.ym', m.id + '.vc', 0]);
    cell(tr, p.status === 0 ? String(p.out.length) : p.line, 'n', m.id + '-packed');
    cell(tr, v.status === 0 ? String(v.out.length) : v.line, 'n', m.id + '-compact');
    const fits = cell(tr, '');
    for (const k of m.containers) {
      const div = document.createElement('div');
      const plain = p.status === 0 && p.out.length < k.room;
      const small = v.status === 0 && v.out.length < k.room;
      div.innerHTML = k.name + ': <span class="' + (plain ? 'yes' : 'no') + '">packed ' +
        (plain ? 'yes' : 'no') + '</span>, <span class="' + (small ? 'yes' : 'no') + '">compact ' +
        (small ? 'yes' : 'no') + '</span>';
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

// Notes over time per channel, from the decoder's frames.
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
  const low = 24, high = 108; // MIDI notes shown
  const dx = cv.width / Math.max(1, frames);
  for (let ch = 0; ch < 3; ch++) {
    g.fillStyle = '#222230';
    g.fillRect(0, ch * lane + lane - 1, cv.width, 1);
  }
  for (let i = 0; i < frames; i++) {
    const r = f.out.subarray(i * 16, i * 16 + 16);
    for (let ch = 0; ch < 3; ch++) {
      if (r[7] & (1 << ch)) continue; // tone off
      const vol = r[8 + ch] & 0x10 ? 15 : r[8 + ch] & 0x0f;
      if (vol === 0) continue;
      const period = r[ch * 2] | ((r[ch * 2 + 1] & 0x0f) << 8);
      if (period === 0) continue;
      const note = 69 + 12 * Math.log2(clock / (16 * period) / 440);
      if (note < low || note > high) continue;
      const y = ch * lane + lane - 2 - ((note - low) / (high - low)) * (lane - 4);
      g.fillStyle = 'rgba(' + colours[ch] + ',' + (0.25 + vol / 20).toFixed(2) + ')';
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
function play() {
  if (!wavBytes) return;
  stop();
  const view = new DataView(wavBytes.buffer, wavBytes.byteOffset, wavBytes.byteLength);
  const channels = view.getUint16(22, true);
  const rate = view.getUint32(24, true);
  const count = (wavBytes.length - 44) / (2 * channels);
  const ctx = new AudioContext({ sampleRate: rate });
  const buffer = ctx.createBuffer(channels, Math.max(1, count), rate);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < count; i++) data[i] = view.getInt16(44 + (i * channels + c) * 2, true) / 32768;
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
  const file = $('file').files[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => {
    current = { bytes: new Uint8Array(reader.result), name: file.name };
    process();
  };
  reader.readAsArrayBuffer(file);
});
['machine', 'rate', 'exact', 'strip', 'chip', 'stereo'].forEach((id) =>
  $(id).addEventListener('change', process));
$('play').addEventListener('click', play);
$('stop').addEventListener('click', stop);

VornalModule().then((m) => {
  mod = m;
  $('status').textContent = 'Ready: choose a song.';
  document.body.dataset.ready = '1';
});
