// candev's SVG pictures as a reader sees them: each file rendered by the
// system's Chromium, then, from the boxes the browser lays the text out in
// (getBBox, through each element's transform):
//   - no text reaches past the picture's edge;
//   - no text overlaps another text;
//   - no filled shape painted after a text covers it;
//   - a screenshot of the picture has the width and height it declares.
//
// Usage: node check_svg.mjs [--screenshots DIR] FILE.svg...
// Exit status 0 when every file passes, 1 when one fails (each fault on a
// line of its own), 2 on bad usage or when the browser cannot start.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

// Boxes that touch by less than this, in px, do not count as overlapping:
// a font's box is taller than its glyphs, and lines of small text stacked at
// their font size touch by a pixel or two.
const kSlack = 2;
const kMargin = 100;  // px of viewport beyond the picture

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this name
    }
  }
  return null;
}

// The width and height a PNG says in its header.
function pngSize(buffer) {
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

// Runs in the page: the picture's size and the boxes of its texts and filled
// shapes in the picture's own coordinates, in painting order.
function layout() {
  const svg = document.documentElement;
  const toRoot = (el, box) => {
    const m = svg.getScreenCTM().inverse().multiply(el.getScreenCTM());
    const corners = [
      [box.x, box.y], [box.x + box.width, box.y], [box.x, box.y + box.height], [box.x + box.width, box.y + box.height],
    ].map(([x, y]) => new DOMPoint(x, y).matrixTransform(m));
    const xs = corners.map((p) => p.x);
    const ys = corners.map((p) => p.y);
    return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
  };
  const items = [];
  let order = 0;
  for (const el of svg.querySelectorAll('text, rect, circle, ellipse, polygon, path')) {
    ++order;
    if (el.closest('defs, pattern')) continue;
    const isText = el.tagName === 'text';
    if (!isText) {
      const fill = getComputedStyle(el).fill;
      if (fill === 'none') continue;
    }
    const box = el.getBBox();
    if (box.width === 0 || box.height === 0) continue;
    items.push({
      order,
      isText,
      label: isText ? el.textContent : `<${el.tagName}${el.getAttribute('class') ? ` class="${el.getAttribute('class')}"` : ''}>`,
      ...toRoot(el, box),
    });
  }
  return { width: svg.width.baseVal.value, height: svg.height.baseVal.value, items };
}

function overlap(a, b) {
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > kSlack && h > kSlack;
}

function where(item) {
  return `'${item.label}' at (${item.left.toFixed(1)}, ${item.top.toFixed(1)})-(${item.right.toFixed(1)}, ${item.bottom.toFixed(1)})`;
}

// The faults of one picture, each a sentence.
function faultsOf(picture) {
  const faults = [];
  const texts = picture.items.filter((i) => i.isText);
  for (const t of texts) {
    if (t.left < 0 || t.top < 0 || t.right > picture.width || t.bottom > picture.height) {
      faults.push(`text ${where(t)} leaves the ${picture.width}x${picture.height} picture`);
    }
  }
  for (let i = 0; i < texts.length; ++i) {
    for (let j = i + 1; j < texts.length; ++j) {
      if (overlap(texts[i], texts[j])) faults.push(`text ${where(texts[i])} overlaps text ${where(texts[j])}`);
    }
  }
  for (const shape of picture.items.filter((i) => !i.isText)) {
    for (const t of texts) {
      if (shape.order > t.order && overlap(shape, t)) faults.push(`${shape.label} painted over text ${where(t)}`);
    }
  }
  return faults;
}

async function main(args) {
  let screenshots = null;
  const files = [];
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--screenshots') {
      screenshots = args[++i];
    } else {
      files.push(args[i]);
    }
  }
  if (files.length === 0 || screenshots === undefined) {
    console.error('usage: node check_svg.mjs [--screenshots DIR] FILE.svg...');
    return 2;
  }
  const executablePath = findChromium();
  if (!executablePath) {
    console.error('check_svg: no chromium on PATH');
    return 2;
  }
  const shotDir = screenshots ?? mkdtempSync(join(tmpdir(), 'candev-svg-'));
  // No GPU here: without these the screenshot waits for a compositor frame that never comes.
  const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu', '--disable-dev-shm-usage'] });
  let failed = 0;
  try {
    for (const file of files) {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(resolve(file)).href);
      const picture = await page.evaluate(layout);
      const faults = faultsOf(picture);
      // Room around the picture, so that the element's screenshot shows its own size.
      await page.setViewportSize({ width: Math.ceil(picture.width) + kMargin, height: Math.ceil(picture.height) + kMargin });
      const shot = join(shotDir, `${basename(file)}.png`);
      await page.locator('svg').first().screenshot({ path: shot });
      const size = pngSize(readFileSync(shot));
      if (size.width !== Math.ceil(picture.width) || size.height !== Math.ceil(picture.height)) {
        faults.push(`screenshot is ${size.width}x${size.height}, the picture ${picture.width}x${picture.height}`);
      }
      await page.close();
      for (const fault of faults) console.log(`${file}: ${fault}`);
      console.log(`${file}: ${faults.length === 0 ? 'ok' : `${faults.length} faults`} (${picture.items.length} boxes)`);
      if (faults.length !== 0) ++failed;
    }
  } finally {
    await browser.close();
    if (!screenshots) rmSync(shotDir, { recursive: true, force: true });
  }
  return failed === 0 ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2)).catch((e) => {
  console.error(`check_svg: ${e.message}`);
  return 2;
});
