// One call of the module (vornal_web.cpp) on `bytes`, for the page and its
// render worker: returns { status, line, figures, ptr, size }, the output
// being `size` bytes of the module's memory at `ptr` until the next call.
function vornalRun(mod, fn, bytes, args) {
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
  const figures = [];
  for (let i = 0; i < 8; i++) figures.push(mod._vw_figure(i));
  return { status, line: mod.UTF8ToString(mod._vw_line()), figures, ptr: mod._vw_out(), size: mod._vw_out_size() };
}

// The same, with `out`: a copy of the output.
function vornalCall(mod, fn, bytes, args) {
  const r = vornalRun(mod, fn, bytes, args);
  r.out = mod.HEAPU8.slice(r.ptr, r.ptr + r.size);
  return r;
}

// A few seconds of a made-up song (YM3!: 14 registers, each one's frames
// in a row) through the calls the page makes, so that the browser has
// compiled the module's busy code fully before the first real song: run
// once, a 5-minute song's render would stay in the first, quick but slow,
// compilation throughout.
function vornalWarmUp(mod, calls) {
  const frames = 1000;
  const song = new Uint8Array(4 + 14 * frames);
  song.set([0x59, 0x4d, 0x33, 0x21], 0); // YM3!
  const reg = (r, i, v) => { song[4 + r * frames + i] = v; };
  for (let i = 0; i < frames; i++) {
    reg(0, i, (i * 7) & 255); reg(1, i, 1);
    reg(2, i, (i * 13) & 255); reg(3, i, 2);
    reg(6, i, i & 31); reg(7, i, 0x30);
    reg(8, i, 15); reg(9, i, 0x10); reg(10, i, i & 15);
    reg(11, i, i & 255); reg(13, i, i % 7 === 0 ? 10 : 255);
  }
  const c = vornalCall(mod, 'convert', song, ['warm.ym', 'warm-vornal.ym', 0, 0, 0, 0]);
  if (c.status !== 0) return;
  const p = vornalCall(mod, 'pack', c.out, ['warm-vornal.ym', 'warm.pk']);
  if (p.status !== 0) return;
  if (calls.includes('compact')) vornalCall(mod, 'compact', c.out, ['warm-vornal.ym', 'warm.vc', 0]);
  if (calls.includes('frames')) vornalCall(mod, 'frames', p.out, []);
  if (calls.includes('wav')) vornalCall(mod, 'wav', p.out, ['warm.pk', 'warm.wav', 0, 0, 44100]);
  // The memory a 5-minute WAV takes, touched once now: a first touch of
  // fresh memory is slow, on a busy machine more so.
  if (calls.includes('memory')) {
    const bytes = 64 << 20;
    const at = mod._vw_alloc(bytes);
    if (at) {
      mod.HEAPU8.fill(0, at, at + bytes);
      mod._vw_free(at);
    }
  }
}
