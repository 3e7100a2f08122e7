// Renders a song's WAV (vornal-wav's call) beside the page's own work, so
// that the render, the longest step, does not wait for the conversions,
// the compact songs and the picture, nor they for it. The WAV stays in
// this worker's memory until the page asks for its bytes (to play or save
// it): copying 50 MB into fresh memory is no small part of the render's
// time, and most songs are looked at, not played or saved.
'use strict';
importScripts('calls.js', 'vornal.js');

const ready = VornalModule().then((mod) => {
  vornalWarmUp(mod, ['wav', 'memory']);
  postMessage({ type: 'ready' });
  return mod;
});
let last = null; // { id, ptr, size } of the last render
let next = null; // the latest render asked for and not started

// Renders asked for while one runs are all delivered before a timer's
// turn: only the latest is started, the others (the page has moved on
// from them) are answered as skipped.
function renderNext(mod) {
  const { id, song, args } = next;
  next = null;
  const t = performance.now();
  const w = vornalRun(mod, 'wav', song, args);
  w.ms = performance.now() - t;
  last = { id, ptr: w.ptr, size: w.size };
  postMessage({ id, type: 'render', result: w });
}

onmessage = async (e) => {
  const mod = await ready;
  const { id, type } = e.data;
  if (type === 'render') {
    if (next) postMessage({ id: next.id, type: 'render', skipped: true });
    else setTimeout(() => renderNext(mod), 0);
    next = e.data;
  } else if (type === 'bytes') {
    const out = last && last.id === id ? mod.HEAPU8.slice(last.ptr, last.ptr + last.size) : null;
    postMessage({ id, type, out }, out ? [out.buffer] : []);
  }
};
