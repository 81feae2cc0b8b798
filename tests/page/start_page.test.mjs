import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { APP, launch, openStartPage, standPage } from './serve.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const state = (page) => page.evaluate(() => ({
  msg: document.getElementById('msg').textContent,
  msgClass: document.getElementById('msg').className,
  off: document.body.classList.contains('off'),
  buttonShown: getComputedStyle(document.getElementById('retry')).display !== 'none',
  button: document.getElementById('retry').textContent,
  lang: document.documentElement.lang,
}));

const never = () => new Promise(() => {});
const fail = (route) => route.abort('failed');

describe('language', () => {
  const russian = { load: 'Загрузка', off: 'Нет связи с сервером. Проверьте интернет.', retry: 'Повторить' };
  const english = { load: 'Loading', off: 'Cannot reach the server. Check your connection.', retry: 'Try again' };
  const cases = [
    ['ru-RU', russian], ['uk-UA', russian], ['be-BY', russian], ['kk-KZ', russian], ['RU', russian],
    ['bej', russian], ['en-US', english], ['de-DE', english], ['', english],
  ];
  for (const [language, texts] of cases) {
    test(`"${language}" gives the ${texts === russian ? 'Russian' : 'English'} texts`, async () => {
      const { context, page } = await openStartPage(browser, { language, stand: fail });
      await page.waitForFunction(() => document.body.classList.contains('off'));
      const s = await state(page);
      assert.equal(s.msg, texts.off);
      assert.equal(s.button, texts.retry);
      assert.equal(s.lang, texts === russian ? 'ru' : 'en');
      await context.close();
    });
  }
  test('loading text follows the language', async () => {
    for (const [language, texts] of [['ru-RU', russian], ['en-US', english]]) {
      const { context, page } = await openStartPage(browser, { language, stand: never });
      assert.equal((await state(page)).msg, texts.load);
      await context.close();
    }
  });
});

describe('loading and the probe', () => {
  test('shows the loading text with dots and no button; probes once, no-cors, no-store, no headers', async () => {
    const { context, page, probes, STAND, served } = await openStartPage(browser, { stand: never });
    const s = await state(page);
    assert.deepEqual([s.msg, s.msgClass, s.off, s.buttonShown], ['Loading', 'dots', false, false]);
    const dots = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('msg'), '::after');
      return [style.animationName, style.animationDuration, style.animationIterationCount];
    });
    assert.deepEqual(dots, ['d', '1.2s', 'infinite']);
    await page.waitForFunction(() => window.__probeCalls.length === 1);
    const [call] = await page.evaluate(() => window.__probeCalls);
    assert.equal(call.input, STAND);
    assert.deepEqual(call.init, ['cache', 'mode', 'signal']);
    assert.deepEqual([call.mode, call.cache, call.hasSignal, call.headers], ['no-cors', 'no-store', true, undefined]);
    assert.equal(probes.length, 1);
    assert.equal(probes[0].method(), 'GET');
    const headers = await probes[0].allHeaders();
    assert.ok(!Object.keys(headers).some((h) => h.startsWith('x-') || h === 'content-type'));
    // The page and its logo come from the app origin, as the executable serves them.
    assert.deepEqual(served.map((r) => [new URL(r.url).pathname, r.status, r.headers.map((h) => h[0])]), [
      ['/', 200, ['Access-Control-Allow-Origin', 'Content-Type']],
      ['/logo.png', 200, ['Access-Control-Allow-Origin', 'Content-Type']],
    ]);
    assert.ok(await page.evaluate(() => document.querySelector('img').naturalWidth === 320));
    await context.close();
  });
});

describe('hand-over', () => {
  // The browser follows a redirect past the route, so its target is a real loopback server.
  let elsewhere;
  let elsewhereHits = 0;
  before(async () => {
    elsewhere = createServer((req, res) => { elsewhereHits += 1; res.end('moved'); });
    await new Promise((res) => elsewhere.listen(0, '127.0.0.1', res));
  });
  after(() => elsewhere.close());
  const answers = {
    200: standPage,
    404: (route) => route.fulfill({ status: 404, body: 'no' }),
    503: (route) => route.fulfill({ status: 503, body: 'busy' }),
    redirect: (route) => route.fulfill({
      status: 302, headers: { location: `http://127.0.0.1:${elsewhere.address().port}/elsewhere` },
    }),
  };
  for (const [name, stand] of Object.entries(answers)) {
    test(`a ${name} answer replaces the page with STAND itself; Back does not return`, async () => {
      let handedOver = false;
      const { context, page, STAND } = await openStartPage(browser, {
        stand: (route) => {
          if (route.request().resourceType() !== 'document') return stand(route);
          handedOver = route.request().url();
          return standPage(route);
        },
      });
      await page.waitForURL(STAND);
      assert.equal(handedOver, STAND);
      // location.replace: the tab's first entry and the start page's, now the stand's.
      assert.equal(await page.evaluate(() => history.length), 2);
      if (name === 'redirect') assert.equal(elsewhereHits, 1, 'the probe followed the redirect');
      await page.goBack().catch(() => {});
      assert.ok(!page.url().startsWith(APP), `Back returned to ${page.url()}`);
      await context.close();
    });
  }
});

describe('offline', () => {
  test('a failing network shows the Offline state at once', async () => {
    const { context, page } = await openStartPage(browser, { stand: fail, clock: true });
    await page.waitForFunction(() => document.body.classList.contains('off'));
    const s = await state(page);
    assert.deepEqual([s.msg, s.msgClass, s.buttonShown], ['Cannot reach the server. Check your connection.', '', true]);
    await context.close();
  });

  test('a stand that never answers gives Offline after exactly 15000 ms', async () => {
    const { context, page } = await openStartPage(browser, { stand: never, clock: true });
    await page.waitForFunction(() => window.__probeCalls.length === 1, null, { polling: 'mutation' }).catch(() => {});
    assert.equal(await page.evaluate(() => window.__probeCalls.length), 1);
    await page.clock.runFor(14999);
    assert.equal((await state(page)).off, false);
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.body.classList.contains('off'));
    await context.close();
  });

  test('retry brings back Loading once, keeps its label, and hands over', async () => {
    let up = false;
    const { context, page, probes, STAND } = await openStartPage(browser, {
      stand: (route) => {
        if (up || route.request().resourceType() === 'document') return standPage(route);
        // Fail a moment later, so a second click lands while the attempt runs.
        return new Promise((res) => setTimeout(res, 300)).then(() => fail(route));
      },
    });
    await page.waitForFunction(() => document.body.classList.contains('off'));
    const before = probes.length;
    const afterClick = await page.evaluate(() => {
      const retry = document.getElementById('retry');
      retry.click();
      return { msg: document.getElementById('msg').textContent, cls: document.getElementById('msg').className,
        shown: getComputedStyle(retry).display };
    });
    assert.deepEqual(afterClick, { msg: 'Loading', cls: 'dots', shown: 'none' });
    await page.waitForFunction(() => document.body.classList.contains('off'));
    await page.dblclick('#retry');
    await page.waitForFunction(() => document.body.classList.contains('off'));
    assert.equal(probes.length, before + 2, 'a double click starts one attempt');
    assert.equal((await state(page)).button, 'Try again');
    up = true;
    await page.click('#retry');
    await page.waitForURL(STAND);
    await context.close();
  });
});

describe('screenshots', () => {
  test('loading and offline, in English and Russian', async () => {
    const dir = process.env.CORVANDER_SCREENSHOTS || 'screenshots';
    mkdirSync(dir, { recursive: true });
    for (const [language, suffix] of [['en-US', 'en'], ['ru-RU', 'ru']]) {
      const loading = await openStartPage(browser, { language, stand: never });
      await loading.page.waitForFunction(() => document.querySelector('img').complete);
      await loading.page.screenshot({ path: `${dir}/loading-${suffix}.png` });
      await loading.context.close();
      const offline = await openStartPage(browser, { language, stand: fail });
      await offline.page.waitForFunction(() => document.body.classList.contains('off'));
      await offline.page.waitForFunction(() => document.querySelector('img').complete);
      await offline.page.screenshot({ path: `${dir}/offline-${suffix}.png` });
      await offline.context.close();
    }
  });
});
