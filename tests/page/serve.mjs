// Launches Debian's Chromium and serves the app origin with the client's own
// resolver, so the page under test gets exactly the bytes and headers that
// the executable serves.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export const APP = 'http://appshell.localhost';

export function resolve(url) {
  const out = execFileSync(process.env.CORVANDER_RESOLVE, [APP, url], { maxBuffer: 1 << 24 });
  const end = out.indexOf('\n\n');
  const [status, ...lines] = out.subarray(0, end).toString('utf8').split('\n');
  const headers = lines.map((line) => {
    const colon = line.indexOf(': ');
    return [line.slice(0, colon), line.slice(colon + 2)];
  });
  return { status: Number(status), headers, body: out.subarray(end + 2) };
}

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // The machine has no outside network: Chromium's own background traffic stays off.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Pages fulfilled by a route have no address space; the redirect case goes to loopback.
      '--disable-features=LocalNetworkAccessChecks'],
  });
}

// The page's STAND constant, read from what the resolver serves.
export function standAddress() {
  const page = resolve(`${APP}/`).body.toString('utf8');
  const match = page.match(/const STAND = "([^"]+)"/);
  if (!match) throw new Error('the start page has no STAND constant');
  return match[1];
}

// A browser context whose app origin is answered by the resolver, whose
// navigator.language is `language`, and whose stand answers with `stand`.
export async function openStartPage(browser, { language = 'en-US', stand, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 480, height: 860 } });
  await context.addInitScript((lang) => {
    Object.defineProperty(Navigator.prototype, 'language', { get: () => lang, configurable: true });
    const calls = [];
    const original = window.fetch;
    window.__probeCalls = calls;
    window.fetch = function (input, init) {
      calls.push({ input: String(input), init: init ? Object.keys(init).sort() : null,
        mode: init && init.mode, cache: init && init.cache, hasSignal: !!(init && init.signal),
        headers: init && init.headers });
      return original.apply(this, arguments);
    };
  }, language);
  const served = [];
  await context.route(`${APP}/**`, (route) => {
    const answer = resolve(route.request().url());
    served.push({ url: route.request().url(), ...answer });
    route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: answer.body });
  });
  const probes = [];
  const STAND = standAddress();
  await context.route((url) => url.href.startsWith(STAND), (route) => {
    probes.push(route.request());
    return stand(route);
  });
  const page = await context.newPage();
  if (clock) {
    // A paused clock: only runFor moves it, so timers fire exactly on time.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(`${APP}/`);
  return { context, page, served, probes, STAND };
}

export const standPage = (route) =>
  route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>Stand</title><p>stand' });
