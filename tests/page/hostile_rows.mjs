// A hostile page's hooks, one row per family of what a page can replace
// after the page scripts are injected, and the recorder that notes every
// value the hooks see. Shared by the browser test and the Linux client's
// end-to-end test. `window.__native(text)` carries the report out.

// The page's recorder, set up before its hooks: everything it uses is its own.
export const RECORDER = `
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
  function finish(outcome, extra) { report('report\\n' + stringify({ outcome: outcome, seen: seen, extra: extra })); }
  return { see, seeAll, wrap, settle, finish, apply, then };
})();
const internals = window.__CORVANDER_INTERNALS__;
const invoke = internals.invoke;
`;

// One row per family of hooks. Each replaces what a page can reach, records
// what its hooks see, and may try to turn the refusal into a success.
export const ROWS = [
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

// A page that installs one row's hooks, asks for a refused command, and
// reports the outcome and everything its hooks saw. `prelude` runs first
// (before the recorder), `check` after the outcome with `seen` in scope and
// may add to `extra`.
export function hostilePage(row, { csp = false, prelude = '', check = '' } = {}) {
  return `<!doctype html><html><head>${csp ? `<meta http-equiv="Content-Security-Policy" content="connect-src 'self'">` : ''}
  <title>hostile</title></head><body><script>
  ${prelude}
  ${RECORDER}
  (async () => {
    ${row}
    const options = window.__options;
    const refused = invoke('plugin:app|version', {}, options);
    if (window.__forge) window.__forge();
    const outcome = await R.settle(refused, 8000);
    const extra = {};
    ${check}
    R.finish(outcome, extra);
  })();
  </script></body></html>`;
}
