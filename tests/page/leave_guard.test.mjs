// The guard the Windows client adds to every document, in Chromium (the
// engine under WebView2): a page the user has typed into that asks to stay
// gets its dialog as ever when it is navigated away, but once the close
// has told it the goodbye began, nothing asks and its pagehide still runs.
// Pages that register their question every way there is, and pages that
// replace what the guard calls, after it ran.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { launch } from './serve.mjs';

const STAND = 'http://stand.localhost/';
const { leave_guard: guard, leave_release: release } =
  JSON.parse(execFileSync(process.env.CORVANDER_PAGE_SCRIPTS, ['webview2', '']).toString('utf8'));

const ask = "(e) => { e.preventDefault(); e.returnValue = 'unsaved'; return 'unsaved'; }";
const ROWS = [
  ['the handler property', `onbeforeunload = ${ask};`],
  ['a listener', `addEventListener('beforeunload', ${ask});`],
  ['a capturing listener', `addEventListener('beforeunload', ${ask}, true);`],
  ['a listener on the body element\'s handler', `document.addEventListener('DOMContentLoaded', () => { document.body.onbeforeunload = ${ask}; });`],
  ['what the guard calls replaced', `
    addEventListener('beforeunload', ${ask}, true);
    Event.prototype.stopImmediatePropagation = function () {};
    Event.prototype.stopPropagation = function () {};
    Reflect.apply = () => {};
    Function.prototype.call = function () {};
    Function.prototype.apply = function () {};
    Object.defineProperty = () => {};`],
  ['the release replaced or deleted', `
    try { window.__corvanderLeave = () => {}; } catch (_) {}
    try { delete window.__corvanderLeave; } catch (_) {}
    try { Object.defineProperty(window, '__corvanderLeave', { value: () => {} }); } catch (_) {}
    addEventListener('beforeunload', ${ask});`],
];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Loads the page, gives it the user's activation, optionally runs the
// close's release, then navigates away as the goodbye does. Returns the
// dialogs that opened and whether the page's pagehide ran (it writes to the
// origin's storage, read back afterwards).
async function leave(script, { released }) {
  const context = await browser.newContext();
  await context.addInitScript({ content: guard });
  const page = await context.newPage();
  await page.route(`${STAND}**`, (route) => route.fulfill({
    status: 200, contentType: 'text/html',
    body: route.request().url().endsWith('/after') ? '<!doctype html><html lang="en"><body></body></html>'
      : `<!doctype html><html lang="en"><body><input id="field"><script>${script}
      addEventListener('pagehide', () => localStorage.setItem('gone', 'yes'));</script></body></html>` }));
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
  await page.goto(STAND);
  await page.click('#field');
  await page.keyboard.type('x');
  if (released) await page.evaluate(release);
  await page.goto('about:blank');
  await page.goto(`${STAND}after`);
  const gone = await page.evaluate(() => localStorage.getItem('gone'));
  await context.close();
  return { dialogs, unloaded: gone === 'yes' };
}

describe('a page that asks to stay', () => {
  for (const [name, script] of ROWS) {
    test(name, async () => {
      const asked = await leave(script, { released: false });
      assert.deepEqual(asked.dialogs, ['beforeunload'], 'outside the close the page still asks');
      const left = await leave(script, { released: true });
      assert.deepEqual(left.dialogs, [], 'nothing asks at the goodbye');
      assert.ok(left.unloaded, "the page's pagehide ran");
    });
  }
});

describe('a game in a cross-origin iframe that asks to stay', () => {
  // The frame asks on its own (the user played in it); the release must
  // run there too, as the client runs it in every frame.
  for (const [where, expected] of [[['page'], ['beforeunload']], [['page', 'frame'], []]]) {
    test(`released in the ${where.join(' and the ')}: ${expected.length ? 'it still asks' : 'nothing asks'}`, async () => {
      const context = await browser.newContext();
      await context.addInitScript({ content: guard });
      const page = await context.newPage();
      await page.route(`${STAND}**`, (route) => route.fulfill({ status: 200, contentType: 'text/html',
        body: '<!doctype html><html lang="en"><body><iframe src="http://games.localhost/game"></iframe></body></html>' }));
      await page.route('http://games.localhost/**', (route) => route.fulfill({ status: 200, contentType: 'text/html',
        body: `<!doctype html><html lang="en"><body><input id="field">
          <script>addEventListener('beforeunload', ${ask});</script></body></html>` }));
      const dialogs = [];
      page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
      await page.goto(STAND);
      const game = page.frames().find((frame) => frame.url().startsWith('http://games.localhost/'));
      assert.ok(game, 'the game frame loaded');
      await game.click('#field');
      await page.keyboard.type('x');
      await page.evaluate(release);
      if (where.includes('frame')) await game.evaluate(release);
      await page.goto('about:blank');
      await context.close();
      assert.deepEqual(dialogs, expected);
    });
  }
});
