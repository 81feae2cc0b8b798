/*
 * Produces the scripts that give a page its calls into the native side. In the page, invoke
 * registers two one-shot callbacks, one for success and one for failure, and hands their ids and
 * the reply token to postRequest, which sends the command by fetch to the bridge address or
 * through the message channel. The answer returns through internals.reply, which checks the token,
 * removes the entry and runs the callback, and that settles the promise. The templates meet in
 * window.__CORVANDER_IPC__ and window.__CORVANDER_INTERNALS__, where later ones read what earlier
 * ones defined. The C++ code only fills in their markers.
 */
#include "page_scripts.h"

#include <nlohmann/json.hpp>

namespace corvander {
namespace {

// Gives a complete JavaScript literal with its quotes, which is why the markers in the templates
// stand without any. Escaping matters for ordinary values too: a path separator of one backslash
// comes out as two between quotes, where the bare character would escape the closing quote and
// break the script. dump throws on text that is not valid UTF-8, so the values must be UTF-8.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Replaces each "@NAME@" with its value.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(tmpl);
  // Pairs are applied one after another over the whole text, so what an earlier pair put in is
  // searched again for the markers of later pairs. A name without a marker in the template changes
  // nothing, and a marker without a pair stays in the script as it is, so the names here and in
  // the templates must be kept in step.
  for (const auto& [name, value] : values) {
    std::string marker(1, '@');
    marker.append(name).push_back('@');
    // The search goes on behind the inserted value, so a value that contains its own marker cannot
    // make the loop run for ever. With the label main, the seven characters of @LABEL@ become the
    // six of "main" in quotes, and the next search starts six characters after pos. The loop is
    // needed because marker_script uses that marker three times.
    for (auto pos = out.find(marker); pos != std::string::npos; pos = out.find(marker, pos + value.size()))
      out.replace(pos, marker.size(), value);
  }
  return out;
}

// Every page is hostile, and its scripts run after these: anything these
// scripts use once the page runs is captured now, while every global and
// prototype is still the engine's own.

constexpr std::string_view channel_script = R"JS((function () {
  'use strict';
  const post = @CHANNEL@;
  const toText = String;
  Object.defineProperty(window, '__CORVANDER_IPC__', {
    value: Object.freeze({ postMessage: function (message) { return post(toText(message)); } }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Creates the internals object that the following scripts extend. The window property is fixed, so
// a page cannot swap the object for another, but the object itself stays open for new properties,
// because postRequest, invoke, reply and the rest are added later. An internals object that
// already exists is kept. The script is meant for one run in a document: metadata is not
// configurable, and a second run would bring a different object as its value, which makes
// defineProperty throw.
constexpr std::string_view marker_script = R"JS((function () {
  'use strict';
  Object.defineProperty(window, '__CORVANDER__', {
    value: true, writable: false, configurable: false, enumerable: false,
  });
  if (!window.__CORVANDER_INTERNALS__) {
    Object.defineProperty(window, '__CORVANDER_INTERNALS__', {
      value: {}, writable: false, configurable: false, enumerable: false,
    });
  }
  Object.defineProperty(window.__CORVANDER_INTERNALS__, 'metadata', {
    value: Object.freeze({
      currentWindow: Object.freeze({ label: @LABEL@ }),
      currentWebview: Object.freeze({ windowLabel: @LABEL@, label: @LABEL@ }),
    }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)JS";

// The key lives only in this closure and never reaches a function or an
// object that page code can reach: header and option objects have no
// prototype, promises are awaited with their constructor pinned (so no
// page-defined "then" or species runs), responses are read through the
// engine's own getters, and a response counts only if it is the real answer
// from the bridge's address. With an empty BRIDGE every request goes
// through the message channel.
constexpr std::string_view sending_script = R"JS((function () {
  'use strict';
  const KEY = @KEY@;
  const BRIDGE = @BRIDGE@;
  const internals = window.__CORVANDER_INTERNALS__;
  const post = window.__CORVANDER_IPC__.postMessage;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const keysOf = Object.keys;
  const NativePromise = Promise;
  const fetch = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const byteLength = getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const sliceText = String.prototype.slice;
  const indexOfText = String.prototype.indexOf;
  const responseUrl = getOwnPropertyDescriptor(Response.prototype, 'url').get;
  const responseHeaders = getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headerValue = Headers.prototype.get;
  let useChannel = BRIDGE === '';

  function isBinary(value) {
    if (isView(value)) return true;
    try { apply(byteLength, value, []); return true; } catch (_) { return false; }
  }

  // Awaiting a native promise with its own constructor property set to the
  // engine's Promise runs no page code at all.
  function pinned(promise) {
    defineProperty(promise, 'constructor', { __proto__: null, value: NativePromise });
    return promise;
  }

  function deliver(id, value, token) {
    try { apply(internals.reply, internals, [id, value, token]); } catch (_) {}
  }

  async function sendByChannel(cmd, callback, error, payload, options, token) {
    // The key and the reply token are spliced in as text: no page-defined
    // toJSON ever holds the object they are in.
    const rest = stringify({ __proto__: null, cmd: cmd, callback: callback, error: error,
                             payload: payload, options: options });
    const answer = post('{"invokeKey":"' + KEY + '","replyToken":"' + token + '",' + apply(sliceText, rest, [1]));
    // Where the channel answers with a promise (in the frame that asked), the
    // reply is its value; elsewhere the native side runs the reply as a script.
    if (answer === null || typeof answer !== 'object') return;
    let text;
    try { text = await pinned(answer); } catch (_) { return; }
    if (typeof text !== 'string') return;  // dropped for its key: no answer
    const reply = parse(text);
    deliver(reply.id, reply.value, token);
  }

  async function sendByHttp(cmd, callback, error, payload, options, token) {
    const raw = isBinary(payload);
    const body = raw ? payload : stringify(payload);
    const address = BRIDGE + '/' + encode(cmd);
    const headers = { __proto__: null };
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    headers['Corvander-Callback'] = '' + callback;
    headers['Corvander-Error'] = '' + error;
    const extra = options && options.headers;
    if (extra && typeof extra === 'object') {
      for (const name of keysOf(extra)) headers[name] = '' + extra[name];
    }
    headers['Corvander-Invoke-Key'] = KEY;
    let response, ok, value;
    try {
      response = await pinned(apply(fetch, window, [address, { __proto__: null, method: 'POST', body: body, headers: headers }]));
      // Only the bridge's own answer counts: a Response made by the page has
      // another address, and an object that is no Response fails the getter.
      if (apply(responseUrl, response, []) !== address) throw 0;
      const answerHeaders = apply(responseHeaders, response, []);
      ok = apply(headerValue, answerHeaders, ['Corvander-Response']) === 'ok';
      const type = apply(headerValue, answerHeaders, ['Content-Type']) || '';
      if (apply(indexOfText, type, ['application/json']) >= 0) value = parse(await pinned(apply(responseText, response, [])));
      else if (apply(indexOfText, type, ['text/']) === 0) value = await pinned(apply(responseText, response, []));
      else value = await pinned(apply(responseBytes, response, []));
    } catch (_) {
      // Blocked, refused or failed: the channel for the rest of this document.
      useChannel = true;
      return sendByChannel(cmd, callback, error, payload, options, token);
    }
    deliver(ok ? callback : error, value, token);
  }

  function send(cmd, callback, error, payload, options, token) {
    token = '' + token;
    (useChannel ? sendByChannel : sendByHttp)(cmd, callback, error, payload, options, token);
  }

  Object.defineProperty(internals, 'postRequest', { value: send, writable: false, configurable: false });
})();
)JS";

// The callback registry is private to this closure; a reply reaches a
// callback only with this document's reply token, which no page code sees.
constexpr std::string_view core_script = R"JS((function () {
  'use strict';
  function deepFreeze(object) {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window, '__CORVANDER_PATTERN__', {
    value: deepFreeze({ pattern: 'direct' }), writable: false, configurable: false,
  });

  const internals = window.__CORVANDER_INTERNALS__;
  const NativePromise = Promise;
  const Words = Uint32Array;
  const random = window.crypto.getRandomValues.bind(window.crypto);
  const later = window.setTimeout.bind(window);
  const callbacks = { __proto__: null };
  const TOKEN = (function () {
    const words = random(new Words(4));
    let text = '';
    for (let i = 0; i < 4; i++) text += words[i].toString(16).padStart(8, '0');
    return text;
  })();

  function transformCallback(callback, once) {
    let id;
    do { id = random(new Words(1))[0]; } while (id in callbacks);
    callbacks[id] = { __proto__: null, callback: callback, once: !!once };
    return id;
  }
  function unregisterCallback(id) { delete callbacks[id]; }
  function reply(id, value, token) {
    if (token !== TOKEN) return;
    const entry = callbacks[id];
    if (!entry) return;
    if (entry.once) delete callbacks[id];
    entry.callback(value);
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new NativePromise(function (resolve, reject) {
      const callback = transformCallback(function (value) { unregisterCallback(error); resolve(value); }, true);
      const error = transformCallback(function (value) { unregisterCallback(callback); reject(value); }, true);
      (function send() {
        // The sending script may not be in place yet: look again in 50 ms.
        const postRequest = internals.postRequest;
        if (typeof postRequest === 'function') {
          postRequest(cmd, callback, error, payload, options, TOKEN);
        } else {
          later(send, 50);
        }
      })();
    });
  }

  const fileOrigin = @FILE_ORIGIN@;
  const encode = encodeURIComponent;
  const origin = fileOrigin.slice(0, fileOrigin.indexOf('{}'));
  const tail = fileOrigin.slice(fileOrigin.indexOf('{}') + 2);
  function convertFileSrc(path, protocol) {
    return origin + (protocol || 'asset') + tail + encode(path);
  }

  for (const [name, value] of [['transformCallback', transformCallback], ['unregisterCallback', unregisterCallback],
                               ['reply', reply], ['invoke', invoke], ['convertFileSrc', convertFileSrc]]) {
    Object.defineProperty(internals, name, { value: value, writable: false, configurable: false, enumerable: true });
  }
  internals.eventListeners = Object.create(null);
})();
)JS";

// Reads internals.invoke once at the start, so it must run after core_script, which defines it and
// eventListeners. The mousedown listener is on the document in the capture phase, so it acts
// before listeners on the elements below, and stopImmediatePropagation then keeps the press from
// them. The browser counts clicks in e.detail: 1 starts a drag, 2 toggles maximisation, and a
// third quick click is ignored. The target can be something other than an element, which has no
// closest, hence the instanceof test.
constexpr std::string_view module_script = R"JS((function () {
  'use strict';
  const internals = window.__CORVANDER_INTERNALS__;
  const invoke = internals.invoke;
  const closest = Element.prototype.closest;
  const apply = Reflect.apply;
  const NativeElement = Element;
  internals.path = Object.freeze({ sep: @SEP@, delimiter: @DELIMITER@ });

  internals.event = {
    unregisterListener: function (event, eventId) {
      const listeners = internals.eventListeners[event];
      if (listeners) delete listeners[eventId];
    },
  };

  // A drag region moves the window on one click and toggles maximisation on two.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    const target = e.target instanceof NativeElement ? apply(closest, e.target, ['[data-corvander-drag-region]']) : null;
    if (!target) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  }, true);
})();
)JS";

}  // namespace

// The scripts must run in the order of the returned list. sending_script reads the channel object
// and the internals object as soon as it starts, core_script needs the internals object, and
// module_script needs invoke. Two links are looked up late instead: deliver fetches
// internals.reply when an answer arrives, so sending_script may come before the script that
// defines it, and invoke looks for postRequest on each attempt. The result contains the bridge key
// in clear text, so it should go nowhere but into the web view.
std::vector<std::string> page_scripts(const BridgeKey& key, const PageScriptOptions& options) {
  // Encoded once and used for the window and the webview alike, so currentWindow.label,
  // windowLabel and the webview's label are the same string.
  const std::string label = js_string(options.window_label);
  return {
      fill(channel_script, {{"CHANNEL", std::string(options.message_channel)}}),
      fill(marker_script, {{"LABEL", label}}),
      fill(sending_script, {{"KEY", js_string(key.text())}, {"BRIDGE", js_string(options.bridge_origin)}}),
      fill(core_script, {{"FILE_ORIGIN", js_string(options.file_origin_format)}}),
      fill(module_script,
           {{"SEP", js_string(options.path_separator)}, {"DELIMITER", js_string(options.path_delimiter)}}),
  };
}

}  // namespace corvander
