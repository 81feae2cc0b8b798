// The brand artwork's files: sizes and formats, read from the files themselves.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';

const root = new URL('../../', import.meta.url);
const read = (path) => readFileSync(new URL(path, root));
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// A PNG's header fields and, for 8-bit RGBA, its decoded pixels (the PNG standard's filters 0-4).
function decodePng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(SIGNATURE), 'PNG signature');
  let pos = 8;
  const idat = [];
  let header;
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), bitDepth: data[8],
        colourType: data[9], interlace: data[12] };
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + length;
  }
  if (header.bitDepth !== 8 || header.colourType !== 6 || header.interlace !== 0) return { ...header };
  const raw = inflateSync(Buffer.concat(idat));
  const stride = header.width * 4;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predictor) & 0xff;
    }
  }
  return { ...header, pixels };
}

const alphas = (png) => png.pixels.filter((_, i) => i % 4 === 3);

function assertOpaqueRgba(png, size, what) {
  assert.deepEqual([png.width, png.height, png.bitDepth, png.colourType, png.interlace], [size, size, 8, 6, 0], what);
  assert.ok(alphas(png).every((a) => a === 255), `${what} is fully opaque`);
}

test('the logo is a 320 x 320 RGBA PNG on a transparent background', () => {
  const logo = decodePng(read('shell/logo.png'));
  assert.deepEqual([logo.width, logo.height, logo.bitDepth, logo.colourType, logo.interlace], [320, 320, 8, 6, 0]);
  const a = alphas(logo);
  assert.equal(a[0], 0, 'top-left corner is transparent');
  assert.equal(a[a.length - 1], 0, 'bottom-right corner is transparent');
  // A gold emblem: the opaque pixels are warm (red above blue).
  let warm = 0;
  for (let i = 0; i < logo.pixels.length; i += 4) if (logo.pixels[i + 3] === 255 && logo.pixels[i] > logo.pixels[i + 2] + 60) warm++;
  assert.ok(warm > 320 * 320 / 10, 'a gold emblem');
});

test('the packaging PNGs are opaque RGBA squares', () => {
  for (const [file, size] of [['icons/32x32.png', 32], ['icons/128x128.png', 128], ['icons/128x128@2x.png', 256]]) {
    const png = decodePng(read(file));
    assertOpaqueRgba(png, size, file);
    // The background is the page's own colour, #080a11.
    assert.deepEqual([...png.pixels.subarray(0, 4)], [8, 10, 17, 255], `${file} background`);
  }
});

test('icon.ico holds six PNG images of 16 to 256 pixels', () => {
  const ico = read('icons/icon.ico');
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 6]);
  const sizes = [16, 24, 32, 48, 64, 256];
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    assert.deepEqual([ico[entry], ico[entry + 1]], [size % 256, size % 256], 'width and height (256 as 0)');
    assert.deepEqual([ico[entry + 2], ico.readUInt16LE(entry + 4), ico.readUInt16LE(entry + 6)], [0, 1, 32]);
    const length = ico.readUInt32LE(entry + 8);
    const offset = ico.readUInt32LE(entry + 12);
    assertOpaqueRgba(decodePng(ico.subarray(offset, offset + length)), size, `ico image ${size}`);
  });
});

test('icon.icns is an Apple icon set', () => {
  const icns = read('icons/icon.icns');
  assert.equal(icns.toString('latin1', 0, 4), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length);
  const types = [];
  for (let pos = 8; pos < icns.length; pos += icns.readUInt32BE(pos + 4)) types.push(icns.toString('latin1', pos, pos + 4));
  assert.ok(types.length >= 3, `icon types: ${types}`);
});
