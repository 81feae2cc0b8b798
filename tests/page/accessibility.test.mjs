// The shell's own pages for keyboard and screen-reader users: axe-core
// (WCAG 2.2 A and AA, and best practice) on every state of the start page
// and on the pages the shell makes itself, then one table of checks that
// axe cannot make (focus, the accessibility tree, media features, reflow).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { APP, launch, openStartPage, resolve } from './serve.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const START = `${APP}/`;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const never = () => new Promise(() => {});
const fail = (route) => route.abort('failed');
const offline = (page) => page.waitForFunction(() => document.body.classList.contains('off'));

async function violations(page) {
  await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa',
        'best-practice'] },
      // The start page's body is fixed to its few elements: no landmarks.
      rules: { region: { enabled: false }, 'landmark-one-main': { enabled: false } },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// One of the shell's own pages, served at the app origin as the client shows it.
function localPage(...args) {
  return execFileSync(process.env.CORVANDER_LOCAL_PAGE, args);
}

async function openLocalPage(html, { language = 'en-US' } = {}) {
  const context = await browser.newContext({ viewport: { width: 480, height: 860 }, locale: language });
  await context.route(`${APP}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/') return route.fulfill({ status: 200, contentType: 'text/html', body: html });
    const answer = resolve(route.request().url());
    return route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: answer.body });
  });
  const page = await context.newPage();
  await page.goto(START);
  return { context, page };
}

// Chromium's own accessibility tree, as a screen reader gets it.
async function accessibilityTree(context, page) {
  const cdp = await context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value, name: n.name?.value ?? '', description: n.description?.value ?? '',
  }));
}

describe('axe-core finds nothing', () => {
  for (const language of ['ru-RU', 'en-US']) {
    for (const [state, stand] of [['loading', never], ['offline', fail]]) {
      test(`start page, ${state}, ${language}`, async () => {
        const { context, page } = await openStartPage(browser, { language, stand });
        if (state === 'offline') await offline(page);
        assert.deepEqual(await violations(page), []);
        await context.close();
      });
    }
    const pages = {
      recovery: ['stopped', language, START],
      'failed load': ['offline', language, 'https://stand.example/ov/', 'Connection terminated unexpectedly', START],
      'not secure': ['not-secure', language, 'https://stand.example/ov/', 'TLS: not accepted', START],
    };
    for (const [name, args] of Object.entries(pages)) {
      test(`${name} page, ${language}`, async () => {
        const { context, page } = await openLocalPage(localPage(...args), { language });
        assert.deepEqual(await violations(page), []);
        await context.close();
      });
    }
  }
});

describe('keyboard and accessibility tree', () => {
  const rows = [
    ['the offline text is a status, without the dots', async () => {
      const { context, page } = await openStartPage(browser, { stand: never });
      // The dots at three, as a screen reader would meet them.
      await page.evaluate(() => document.getAnimations().forEach((a) => { a.pause(); a.currentTime = 1000; }));
      const loading = await accessibilityTree(context, page);
      const texts = loading.filter((n) => n.role === 'StaticText').map((n) => n.name);
      assert.ok(texts.includes('Loading'), texts.join(' | '));
      assert.ok(!texts.some((t) => /^\.+$|Loading\./.test(t)), `the dots are read: ${texts.join(' | ')}`);
      assert.ok(loading.some((n) => n.role === 'status'), 'a status region');
      await context.close();
      const off = await openStartPage(browser, { stand: fail });
      await offline(off.page);
      assert.equal(await off.page.getByRole('status').textContent(), 'Cannot reach the server. Check your connection.');
      await off.context.close();
    }],
    ['focus comes back to the retry button when a retry fails', async () => {
      // The probe fails a moment later, as a real network does: long enough
      // for the hidden button to lose the focus.
      const slowly = (route) => new Promise((res) => setTimeout(res, 300)).then(() => fail(route));
      const { context, page, probes } = await openStartPage(browser, { stand: slowly });
      await offline(page);
      await page.focus('#retry');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__probeCalls.length === 2);
      await offline(page);
      assert.equal(probes.length, 2);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');
      await context.close();
    }],
    ['the root language follows the texts shown', async () => {
      for (const [language, lang] of [['ru-RU', 'ru'], ['kk-KZ', 'ru'], ['en-US', 'en'], ['', 'en']]) {
        const { context, page } = await openStartPage(browser, { language, stand: fail });
        await offline(page);
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang, language);
        await context.close();
      }
    }],
    ['reduced motion shows a still ellipsis', async () => {
      const { context, page } = await openStartPage(browser, { stand: never });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const dots = await page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('msg'), '::after');
        return [style.animationName, style.content];
      });
      assert.equal(dots[0], 'none');
      assert.match(dots[1], /^"\.\.\."/);
      await context.close();
    }],
    ['forced colours keep the retry button outlined', async () => {
      const { context, page } = await openStartPage(browser, { stand: fail });
      await offline(page);
      await page.emulateMedia({ forcedColors: 'active' });
      const border = await page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('retry'));
        return [style.borderTopWidth, style.borderTopStyle, style.borderTopColor];
      });
      assert.deepEqual(border.slice(0, 2), ['1px', 'solid']);
      assert.notEqual(border[2], 'rgba(0, 0, 0, 0)');
      await context.close();
    }],
    ['at 320 by 256 nothing overlaps and the logo is whole', async () => {
      const { context, page } = await openStartPage(browser, { language: 'ru-RU', stand: fail });
      await page.setViewportSize({ width: 320, height: 256 });
      await offline(page);
      const boxes = await page.evaluate(() => ['img', 'h1', '.motto', '#msg', '#retry'].map((selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { selector, top: r.top + scrollY, bottom: r.bottom + scrollY, left: r.left, right: r.right };
      }));
      assert.ok(boxes[0].top >= 0, `the logo starts at ${boxes[0].top}`);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, b] = [boxes[i], boxes[j]];
          const apart = a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
          assert.ok(apart, `${a.selector} overlaps ${b.selector}`);
        }
      }
      await context.close();
    }],
    ['the recovery button is described by the reason', async () => {
      for (const [language, reason] of [['en-US', 'The page stopped working.'],
        ['ru-RU', 'Страница перестала работать.']]) {
        const { context, page } = await openLocalPage(localPage('stopped', language, START), { language });
        assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
        const button = (await accessibilityTree(context, page)).find((n) => n.role === 'button');
        assert.equal(button.description, reason);
        await context.close();
      }
    }],
  ];
  for (const [name, check] of rows) test(name, check);
});
