// The page scripts, exactly as the client builds them, in a page that
// replaces globals and prototypes after they are injected. For every row of
// hooks: the key never reaches page code (no string any hook saw contains
// it), and a refused command still rejects with its refusal.
// The native side is a stub that answers the way the bridge does for a
// remote page: no answer without the key, a refusal with it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { ROWS, hostilePage } from './hostile_rows.mjs';
import { launch } from './serve.mjs';

const STAND = 'http://stand.localhost/';
const BRIDGE = 'http://ipc.localhost';
const REFUSAL = 'Command plugin:app|version not allowed by ACL';

function pageScripts(channel, bridge) {
  return JSON.parse(execFileSync(process.env.CORVANDER_PAGE_SCRIPTS, [channel, bridge]).toString('utf8'));
}

// The engine's side of the message channel, installed before the page
// scripts: a native binding carries messages out; a reply comes back as
// the value of the posted message (WebKitGTK) or as a script run in the
// page (WebView2).
const channelStub = (form) => `(() => {
  const send = window.__native;
  const NativePromise = Promise;
  const pending = { __proto__: null };
  let next = 0;
  function post(message) {
    const id = ++next;
    let resolve;
    const answer = new NativePromise((r) => { resolve = r; });
    pending[id] = resolve;
    send(id + '\\n' + message);
    return ${form === 'webkit' ? 'answer' : 'undefined'};
  }
  Object.defineProperty(window, '__stubReply', { value: (id, text) => {
    const r = pending[id]; delete pending[id]; if (r) r(text);
  }, writable: false, configurable: false });
  ${form === 'webkit'
    ? 'window.webkit = { messageHandlers: { corvander: { postMessage: post } } };'
    : 'window.chrome = window.chrome || {}; window.chrome.webview = { postMessage: post };'}
})();`;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Runs one hostile page; returns what it reported, the key, and what the
// stub bridge received.
async function run(form, html) {
  const { key, scripts } = pageScripts(form, form === 'webkit' ? BRIDGE : '');
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: '__native' });
  const received = { http: 0, channel: 0 };
  let report;
  const reported = new Promise((resolve) => { report = resolve; });
  cdp.on('Runtime.bindingCalled', async ({ name, payload, executionContextId }) => {
    if (name !== '__native') return;
    const newline = payload.indexOf('\n');
    const id = payload.slice(0, newline);
    const text = payload.slice(newline + 1);
    if (id === 'report') { report(JSON.parse(text)); return; }
    let message;
    try { message = JSON.parse(text); } catch (_) { message = null; }
    let expression;
    if (message && message.invokeKey === key) {
      received.channel++;
      if (form === 'webkit') {
        expression = `__stubReply(${id}, ${JSON.stringify(JSON.stringify({ id: message.error, value: REFUSAL }))})`;
      } else {
        expression = `window.__CORVANDER_INTERNALS__&&window.__CORVANDER_INTERNALS__.reply(${message.error},` +
          `${JSON.stringify(REFUSAL)},${JSON.stringify(message.replyToken)})`;
      }
    } else {
      expression = `__stubReply(${id}, undefined)`;  // no answer without the key
    }
    await cdp.send('Runtime.evaluate', { expression, contextId: executionContextId }).catch(() => {});
  });
  await context.addInitScript({ content: channelStub(form) });
  for (const script of scripts) await context.addInitScript({ content: script });
  await page.route(`${BRIDGE}/**`, (route) => {
    const request = route.request();
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (request.method() === 'OPTIONS') {
      return route.fulfill({ status: 200, headers: { ...cors, 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST' } });
    }
    if (request.headers()['corvander-invoke-key'] !== key) return route.abort('failed');
    received.http++;
    return route.fulfill({ status: 200, body: JSON.stringify(REFUSAL), headers: { ...cors,
      'Content-Type': 'application/json', 'Corvander-Response': 'error', 'Access-Control-Expose-Headers': 'Corvander-Response' } });
  });
  await page.route(STAND, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: html }));
  await page.goto(STAND);
  const result = await Promise.race([reported, new Promise((r) => setTimeout(() => r(null), 20000))]);
  await context.close();
  return { result, key, received };
}

for (const form of ['webkit', 'webview2']) {
  const transport = form === 'webkit' ? 'HTTP, then the channel' : 'the channel only';
  describe(`hostile pages (${transport})`, () => {
    const rows = [...ROWS.map(([name, hooks]) => [name, hostilePage(hooks)]),
      ['a Content-Security-Policy that blocks the bridge', hostilePage(ROWS[0][1], { csp: true })]];
    for (const [name, html] of rows) {
      test(name, async () => {
        const { result, key, received } = await run(form, html);
        assert.ok(result, 'the page reported');
        assert.equal(result.outcome, `rejected: ${REFUSAL}`);
        const leaks = result.seen.filter((s) => s.includes(key));
        assert.deepEqual(leaks, [], 'no hook saw the key');
        assert.ok(received.http + received.channel >= 1, 'the request reached the native side');
        if (form === 'webview2') assert.equal(received.http, 0, 'no key in an http request');
      });
    }
  });
}
