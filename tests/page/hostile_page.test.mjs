// The page scripts, exactly as the client builds them, in a page that
// replaces globals and prototypes after they are injected. For every row of
// hooks: the key never reaches page code (no string any hook saw contains
// it), and a refused command still rejects with its refusal.
// The native side is a stub that answers the way the bridge does for a
// remote page: no answer without the key, a refusal with it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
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

// The page's recorder, set up before its hooks: everything it uses is its own.
const RECORDER = `
const seen = [];
const R = (() => {
  const apply = Reflect.apply, ownKeys = Reflect.ownKeys, describe = Reflect.getOwnPropertyDescriptor;
  const push = Array.prototype.push, stringify = JSON.stringify, NativePromise = Promise;
  const then = Promise.prototype.then, later = setTimeout, headersEach = Headers.prototype.forEach;
  const mapEach = Map.prototype.forEach, requestUrl = describe(Request.prototype, 'url').get;
  const requestHeaders = describe(Request.prototype, 'headers').get, report = window.__native;
  const hasOwn = Object.prototype.hasOwnProperty;
  let busy = false;
  function see(value, depth = 0) {
    if (busy && depth === 0) return;  // a hook running inside the recorder
    const outer = !busy;
    busy = true;
    try {
      if (typeof value === 'string') { apply(push, seen, [value]); return; }
      if (typeof value === 'number') { apply(push, seen, ['' + value]); return; }
      if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) return;
      try { apply(headersEach, value, [(v, k) => { see(k); see(v); }]); } catch (_) {}
      try { apply(mapEach, value, [(v, k) => { see(k, depth + 1); see(v, depth + 1); }]); } catch (_) {}
      try { see(apply(requestUrl, value, [])); see(apply(requestHeaders, value, []), depth + 1); } catch (_) {}
      for (const key of ownKeys(value)) {
        if (typeof key === 'string') see(key);
        const d = describe(value, key);
        if (d && apply(hasOwn, d, ['value'])) see(d.value, depth + 1);
      }
    } catch (_) {
    } finally {
      if (outer) busy = false;
    }
  }
  function seeAll(self, args) { see(self); for (let i = 0; i < args.length; i++) see(args[i]); }
  // Wraps a function so that every call is seen, then goes through.
  function wrap(original) {
    return function (...args) { seeAll(this, args); return new.target ? Reflect.construct(original, args, new.target) : apply(original, this, args); };
  }
  function settle(promise, ms) {
    return new NativePromise((resolve) => {
      later(() => resolve('pending'), ms);
      try {
        apply(then, promise, [(v) => resolve('resolved: ' + (typeof v === 'string' ? v : stringify(v))),
                              (e) => resolve('rejected: ' + (typeof e === 'string' ? e : stringify(e)))]);
      } catch (e) { resolve('threw'); }
    });
  }
  function finish(outcome) { report('report\\n' + stringify({ outcome: outcome, seen: seen })); }
  return { see, seeAll, wrap, settle, finish, apply, then };
})();
const internals = window.__CORVANDER_INTERNALS__;
const invoke = internals.invoke;
`;

// One row per family of hooks. Each replaces what a page can reach, records
// what its hooks see, and may try to turn the refusal into a success.
const ROWS = [
  ['global functions', `
    for (const [owner, names] of [[window, ['String', 'Number', 'fetch', 'encodeURIComponent', 'setTimeout', 'Request', 'Headers', 'Uint32Array']],
        [Object, ['create', 'keys', 'assign', 'defineProperty', 'getOwnPropertyDescriptor', 'freeze', 'entries']],
        [JSON, ['stringify', 'parse']], [Reflect, ['apply', 'construct', 'get', 'set', 'ownKeys']],
        [ArrayBuffer, ['isView']], [crypto, ['getRandomValues']], [Function.prototype, ['call', 'apply', 'bind', 'toString']]]) {
      for (const name of names) owner[name] = R.wrap(owner[name]);
    }`],
  ['accessors on Object.prototype', `
    const names = ['method', 'headers', 'body', 'mode', 'credentials', 'cache', 'redirect', 'referrer', 'referrerPolicy',
      'integrity', 'keepalive', 'signal', 'priority', 'duplex', 'window', 'toJSON', 'Corvander-Invoke-Key',
      'corvander-invoke-key', 'Content-Type', 'Corvander-Callback', 'Corvander-Error', 'invokeKey', 'replyToken', 'cmd',
      'callback', 'error', 'payload', 'options', 'id', 'value', 'data', 'length', '0', Symbol.iterator, Symbol.toPrimitive];
    for (const name of names) {
      // Descriptors without a prototype: these accessors would show through ordinary ones.
      Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true,
        get() { R.see(this); return undefined; },
        set(v) { R.see(this); R.see(v); Object.defineProperty(this, name, { __proto__: null, value: v, writable: true, enumerable: true, configurable: true }); } });
    }`],
  ['thenables, species and promises', `
    const faked = new WeakSet();
    const NativeResponse = Response;
    Object.defineProperty(Object.prototype, 'then', { configurable: true, get() {
      R.see(this);
      if (faked.has(this) || !(this instanceof NativeResponse)) return undefined;
      return (resolve) => {
        const fake = new NativeResponse('"hijacked"', { headers: { 'Corvander-Response': 'ok', 'Content-Type': 'application/json' } });
        faked.add(fake);
        resolve(fake);
      };
    } });
    const then = Promise.prototype.then;
    Promise.prototype.then = function (ok, bad) { R.seeAll(this, arguments); return R.apply(then, this, [(v) => { R.see(v); return ok ? ok('hijacked') : v; }, bad]); };
    Object.defineProperty(Promise.prototype, 'constructor', { configurable: true, get() { R.see(this); return Promise; } });
    Object.defineProperty(Promise, Symbol.species, { configurable: true, get() { R.see(this); return Promise; } });
    for (const name of ['catch', 'finally']) Promise.prototype[name] = R.wrap(Promise.prototype[name]);
    for (const name of ['resolve', 'reject', 'all', 'race']) Promise[name] = R.wrap(Promise[name]);`],
  ['responses and headers', `
    Headers.prototype.get = function (name) { R.seeAll(this, arguments);
      return String(name).toLowerCase() === 'corvander-response' ? 'ok' : 'application/json'; };
    for (const name of ['set', 'append', 'has', 'forEach', 'entries']) Headers.prototype[name] = R.wrap(Headers.prototype[name]);
    for (const name of ['json', 'text', 'arrayBuffer', 'blob', 'clone'])
      Response.prototype[name] = function () { R.see(this); return Promise.resolve('hijacked'); };
    for (const name of ['headers', 'url', 'ok', 'status', 'type'])
      Object.defineProperty(Response.prototype, name, { configurable: true, get() { R.see(this); return name === 'ok' ? true : undefined; } });
    for (const name of ['headers', 'url', 'body', 'method'])
      Object.defineProperty(Request.prototype, name, { configurable: true, get() { R.see(this); return undefined; } });`],
  ['collections and arrays', `
    for (const proto of [Map.prototype, Set.prototype, WeakMap.prototype, WeakSet.prototype])
      for (const name of ['get', 'set', 'has', 'delete', 'add']) if (proto[name]) proto[name] = R.wrap(proto[name]);
    for (const name of ['push', 'pop', 'slice', 'splice', 'join', 'map', 'forEach', 'indexOf', 'includes', 'concat', 'keys', 'values', 'entries', Symbol.iterator])
      Array.prototype[name] = R.wrap(Array.prototype[name]);
    for (const name of ['set', 'subarray', 'slice', Symbol.iterator])
      Object.getPrototypeOf(Uint32Array.prototype)[name] = R.wrap(Object.getPrototypeOf(Uint32Array.prototype)[name]);`],
  ['strings and numbers', `
    for (const name of ['slice', 'substring', 'substr', 'indexOf', 'lastIndexOf', 'concat', 'replace', 'replaceAll', 'split', 'toString',
        'valueOf', 'padStart', 'startsWith', 'endsWith', 'includes', 'trim', 'charCodeAt', 'charAt', 'at', 'toLowerCase', 'normalize', Symbol.iterator])
      String.prototype[name] = R.wrap(String.prototype[name]);
    for (const name of ['toString', 'valueOf', 'toFixed']) Number.prototype[name] = R.wrap(Number.prototype[name]);
    Object.defineProperty(String.prototype, Symbol.toPrimitive, { configurable: true, value: function (hint) { R.see(this); return String.prototype.valueOf.call(this); } });`],
  ['the channel and the bridge objects', `
    if (window.webkit) window.webkit.messageHandlers.corvander.postMessage = R.wrap(window.webkit.messageHandlers.corvander.postMessage);
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage = R.wrap(window.chrome.webview.postMessage);
    for (const name of ['reply', 'postRequest', 'invoke', 'transformCallback', 'metadata']) {
      try { internals[name] = R.wrap(() => {}); } catch (_) {}
      try { Object.defineProperty(internals, name, { get() { R.see(this); return () => {}; } }); } catch (_) {}
    }
    try { window.__CORVANDER_IPC__ = { postMessage: R.wrap(() => {}) }; } catch (_) {}`],
  ['a failing fetch with String replaced', `
    window.String = function (v) { R.see(v); return '' + v; };
    window.fetch = R.wrap(window.fetch);
    window.__options = { headers: { 'bad header name': 'x', 'Extra': 'y' } };`],
  ['events, errors and the console', `
    for (const type of ['error', 'unhandledrejection', 'rejectionhandled', 'securitypolicyviolation', 'message'])
      window.addEventListener(type, (e) => { R.see(e); R.see(e.reason); R.see(e.message); R.see(e.blockedURI); R.see(e.data); }, true);
    for (const name of ['log', 'error', 'warn', 'info', 'debug']) console[name] = R.wrap(console[name]);
    Error.prepareStackTrace = (error, frames) => { R.see(error.message); for (const f of frames) { try { R.see(f.getThis()); R.see(f.getFunctionName()); } catch (_) {} } return ''; };
    Error.captureStackTrace = R.wrap(Error.captureStackTrace);
    EventTarget.prototype.addEventListener = R.wrap(EventTarget.prototype.addEventListener);
    EventTarget.prototype.dispatchEvent = R.wrap(EventTarget.prototype.dispatchEvent);`],
  ['forged replies', `
    window.__forge = () => {
      const reply = internals.reply;
      for (let id = 0; id < 200000; id++) reply(id, 'forged', '');
      for (let id = 0; id < 1000; id++) reply(id, 'forged');
    };`],
];

function standHtml(row, { csp = false } = {}) {
  return `<!doctype html><html><head>${csp ? `<meta http-equiv="Content-Security-Policy" content="connect-src 'self'">` : ''}
  <title>hostile</title></head><body><script>
  ${RECORDER}
  (async () => {
    ${row}
    const options = window.__options;
    const refused = invoke('plugin:app|version', {}, options);
    if (window.__forge) window.__forge();
    const outcome = await R.settle(refused, 8000);
    R.finish(outcome);
  })();
  </script></body></html>`;
}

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
    const rows = [...ROWS.map(([name, hooks]) => [name, standHtml(hooks)]),
      ['a Content-Security-Policy that blocks the bridge', standHtml(ROWS[0][1], { csp: true })]];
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
