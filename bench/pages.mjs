// The bench's pages, all made here: flat colour bands, and realistic pages of
// text in several fonts, generated photos, tables, gradients and shadows.
// Every page carries probes: small flat squares at known places whose colour
// an output must show there.
import { deflateSync } from 'node:zlib';

// A small seeded generator, so that every run and both tools see the same page.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function encodePng(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A photo-like image: smooth value noise in a few octaves, a tinted sky to
// ground gradient and grain, so that it compresses about as badly as a photo.
function photo(seed, width, height) {
  const r = rng(seed);
  const grid = 9;
  const lattice = Array.from({ length: 3 }, () => Array.from({ length: (grid + 1) ** 2 }, r));
  const tint = [r(), r(), r()];
  const rgb = Buffer.alloc(width * height * 3);
  const smooth = (t) => t * t * (3 - 2 * t);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const gx = (x / width) * grid; const gy = (y / height) * grid;
      const ix = Math.floor(gx); const iy = Math.floor(gy);
      const fx = smooth(gx - ix); const fy = smooth(gy - iy);
      for (let c = 0; c < 3; c++) {
        const l = lattice[c];
        const at = (a, b) => l[Math.min(b, grid) * (grid + 1) + Math.min(a, grid)];
        const v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy)
          + (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
        const sky = 1 - y / height;
        const value = 255 * (0.45 * v + 0.35 * sky * tint[c] + 0.2 * tint[(c + 1) % 3]) + (r() - 0.5) * 28;
        rgb[(y * width + x) * 3 + c] = Math.max(0, Math.min(255, Math.round(value)));
      }
    }
  }
  return encodePng(width, height, rgb);
}

export function photos(count) {
  const out = {};
  for (let i = 0; i < count; i++) out[`/photo${i}.png`] = photo(1000 + i, 420, 280);
  return out;
}

const probeColours = ['ff00ff', '00ffff', 'ffff00', '0000ff', 'ff0000', '00ff00'];

// Probes every 1000 px down the right edge, drawn above everything.
function probes(height, x) {
  const list = [];
  for (let y = 40, i = 0; y + 24 < height; y += 1000, i++) list.push({ x, y, colour: probeColours[i % 6] });
  return list;
}
function probeHtml(list) {
  return list.map((p) => `<i style="position:absolute;left:${p.x}px;top:${p.y}px;width:24px;height:24px;` +
    `background:#${p.colour};z-index:9"></i>`).join('');
}
// The checker's arguments: the centre of each probe.
export const probeArgs = (list) => list.map((p) => `${p.x + 12},${p.y + 12},${p.colour}`);

export function bandsPage(height) {
  const colours = ['e63946', 'f4a261', '2a9d8f', '264653', '8ab17d', 'e9c46a'];
  let html = '<!DOCTYPE html><html><head><style>html,body{margin:0}div{width:100%}</style></head><body>';
  const list = [];
  for (let y = 0, i = 0; y < height; y += 500, i++) {
    const h = Math.min(500, height - y);
    html += `<div style="height:${h}px;background:#${colours[i % 6]}">` +
      `<p style="margin:0;font:24px sans-serif">band ${i}</p></div>`;
    if (h > 100) list.push({ x: 1200, y: y + Math.floor(h / 2) - 12, colour: colours[i % 6] });
  }
  return { html: html + '</body></html>', probes: list };
}

const words = ('lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut ' +
  'labore et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip ' +
  'ex ea commodo consequat duis aute irure in reprehenderit voluptate velit esse cillum fugiat nulla pariatur').split(' ');
const fonts = ['Georgia, serif', '"DejaVu Sans", Arial, sans-serif', '"DejaVu Sans Mono", monospace',
  '"Liberation Serif", "Times New Roman", serif', '"Liberation Sans", Helvetica, sans-serif'];

function sentence(r, n) {
  let s = '';
  for (let i = 0; i < n; i++) s += (i ? ' ' : '') + words[Math.floor(r() * words.length)];
  return s[0].toUpperCase() + s.slice(1) + '.';
}

// One block of a realistic page; each is a little under 1000 px tall.
function section(r, i, photoCount, lazy) {
  const font = fonts[i % fonts.length];
  const hue = Math.floor(r() * 360);
  let html = `<section style="font-family:${font}">`;
  html += `<h2 style="margin:0 0 12px;padding:18px 24px;color:#fff;font:bold 30px ${font};` +
    `background:linear-gradient(90deg,hsl(${hue} 60% 35%),hsl(${(hue + 60) % 360} 70% 55%));` +
    `box-shadow:0 6px 18px rgba(0,0,0,.35);border-radius:8px">Section ${i + 1}: ${sentence(r, 4)}</h2>`;
  html += '<div style="display:flex;gap:24px">';
  html += '<div style="flex:1">';
  for (let p = 0; p < 3; p++) {
    const style = ['', 'font-style:italic', 'font-weight:bold'][p];
    html += `<p style="font-size:${15 + p * 2}px;line-height:1.5;${style}">${sentence(r, 60)} ${sentence(r, 40)}</p>`;
  }
  html += '</div><div style="width:440px">';
  const pic = Math.floor(r() * photoCount);
  html += `<img src="/photo${pic}.png"${lazy ? ' loading="lazy"' : ''} width="420" height="280" ` +
    'style="display:block;border-radius:6px;' +
    'box-shadow:0 10px 30px rgba(0,0,0,.45)">';
  html += `<p style="font:13px ${font};color:#555">Figure ${i + 1}. ${sentence(r, 10)}</p></div></div>`;
  html += '<table style="border-collapse:collapse;width:100%;margin:10px 0;font-size:14px">' +
    '<tr style="background:#334;color:#fff"><th>Item</th><th>Region</th><th>Quarter</th><th>Value</th><th>Change</th></tr>';
  for (let row = 0; row < 8; row++) {
    html += `<tr style="background:${row % 2 ? '#eef' : '#fff'}">` +
      `<td style="padding:4px 8px;border:1px solid #ccd">${sentence(r, 2)}</td>` +
      `<td style="padding:4px 8px;border:1px solid #ccd">${words[Math.floor(r() * words.length)]}</td>` +
      `<td style="padding:4px 8px;border:1px solid #ccd">Q${1 + Math.floor(r() * 4)}</td>` +
      `<td style="padding:4px 8px;border:1px solid #ccd;text-align:right">${(r() * 100000).toFixed(2)}</td>` +
      `<td style="padding:4px 8px;border:1px solid #ccd;color:${r() > 0.5 ? '#080' : '#a00'}">${(r() * 20 - 10).toFixed(1)}%</td></tr>`;
  }
  html += '</table><div style="display:flex;gap:16px;margin:16px 0">';
  for (let c = 0; c < 4; c++) {
    const h2 = (hue + c * 40) % 360;
    html += `<div style="flex:1;height:120px;border-radius:12px;padding:12px;color:#fff;font:16px ${font};` +
      `background:radial-gradient(circle at 30% 30%,hsl(${h2} 80% 70%),hsl(${h2} 60% 25%));` +
      `box-shadow:0 4px 12px rgba(0,0,0,.3),inset 0 0 20px rgba(255,255,255,.25)">${sentence(r, 6)}</div>`;
  }
  return html + '</div></section>';
}

// Flat squares as images, for the lazy probes: /probe-<rrggbb>.png.
export function probeImages() {
  const out = {};
  for (const colour of lazyColours) {
    const rgb = Buffer.alloc(24 * 24 * 3);
    for (let i = 0; i < 24 * 24; i++) rgb.writeUIntBE(parseInt(colour, 16), i * 3, 3);
    out[`/probe-${colour}.png`] = encodePng(24, 24, rgb);
  }
  return out;
}
const lazyColours = ['ff8000', '8000ff', '00ff80'];

// A page of exactly width x height CSS px: sections until it is full, cut.
// lazy: every photo loads lazily, and lazy probes (flat images loaded
// lazily, every 3000 px from y = 1500 down the right edge) show whether a
// tool got the page to load its lazy images before it captured.
export function realisticPage(height, photoCount, options = {}) {
  // lazy: a flag, or { lazy } (the batch-shape bench passes the flag).
  const lazy = typeof options === 'boolean' ? options : !!options.lazy;
  const r = rng(height);
  const list = probes(height, 1400);
  const lazyList = [];
  if (lazy) {
    for (let y = 1500, i = 0; y + 24 < height; y += 3000, i++) lazyList.push({ x: 1370, y, colour: lazyColours[i % 3] });
  }
  let html = '<!DOCTYPE html><html><head><meta charset="utf-8"><style>html,body{margin:0}' +
    'body{background:#fafafa;color:#222}th{padding:6px 8px;text-align:left}</style></head><body>' +
    `<div style="position:relative;height:${height}px;overflow:hidden"><div style="padding:24px 64px 0 24px">`;
  for (let i = 0; i * 950 < height; i++) html += section(r, i, photoCount, lazy);
  html += '</div>' + probeHtml(list) + lazyList.map((p) => `<img loading="lazy" src="/probe-${p.colour}.png" ` +
    `width="24" height="24" style="position:absolute;left:${p.x}px;top:${p.y}px;z-index:9">`).join('') + '</div></body></html>';
  return { html, probes: list, lazyProbes: lazyList };
}
