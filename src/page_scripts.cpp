#include "page_scripts.h"

#include <nlohmann/json.hpp>

namespace corvander {
namespace {

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Replaces each "@NAME@" with its value.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(tmpl);
  for (const auto& [name, value] : values) {
    std::string marker(1, '@');
    marker.append(name).push_back('@');
    for (auto pos = out.find(marker); pos != std::string::npos; pos = out.find(marker, pos + value.size()))
      out.replace(pos, marker.size(), value);
  }
  return out;
}

constexpr std::string_view channel_script = R"JS((function () {
  const post = @CHANNEL@;
  Object.defineProperty(window, '__CORVANDER_IPC__', {
    value: Object.freeze({ postMessage: function (message) { post(String(message)); } }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

constexpr std::string_view marker_script = R"JS((function () {
  Object.defineProperty(window, '__CORVANDER__', {
    value: true, writable: false, configurable: false, enumerable: false,
  });
  if (!window.__CORVANDER_INTERNALS__) {
    Object.defineProperty(window, '__CORVANDER_INTERNALS__', {
      value: {}, writable: false, configurable: false, enumerable: false,
    });
  }
  window.__CORVANDER_INTERNALS__.metadata = Object.freeze({
    currentWindow: Object.freeze({ label: @LABEL@ }),
    currentWebview: Object.freeze({ windowLabel: @LABEL@, label: @LABEL@ }),
  });
})();
)JS";

// The key lives only in this closure. Everything the transport calls is
// captured now, before any page script runs, so a page cannot replace
// fetch or postMessage to see it.
constexpr std::string_view sending_script = R"JS((function () {
  const KEY = @KEY@;
  const BRIDGE = @BRIDGE@;
  const internals = window.__CORVANDER_INTERNALS__;
  const post = window.__CORVANDER_IPC__.postMessage;
  const fetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  let useChannel = false;

  function sendByChannel(cmd, callback, error, payload, options) {
    // The key is spliced in as text so that no page-defined toJSON sees it.
    const rest = stringify({ cmd: cmd, callback: callback, error: error, payload: payload, options: options });
    post('{"invokeKey":"' + KEY + '",' + rest.slice(1));
  }

  function send(cmd, callback, error, payload, options) {
    if (useChannel) { sendByChannel(cmd, callback, error, payload, options); return; }
    const raw = payload instanceof ArrayBufferType || isView(payload);
    // No prototype: no setter a page defines on Object.prototype can see a header.
    const headers = Object.create(null);
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    headers['Corvander-Callback'] = String(callback);
    headers['Corvander-Error'] = String(error);
    const extra = options && options.headers;
    if (extra && typeof extra === 'object') {
      for (const name of Object.keys(extra)) headers[name] = String(extra[name]);
    }
    headers['Corvander-Invoke-Key'] = KEY;
    fetch(BRIDGE + '/' + encode(cmd), { method: 'POST', body: raw ? payload : stringify(payload), headers: headers })
      .then(function (response) {
        const ok = response.headers.get('Corvander-Response') === 'ok';
        const type = response.headers.get('Content-Type') || '';
        const read = type.indexOf('application/json') >= 0 ? response.json()
          : type.indexOf('text/') === 0 ? response.text() : response.arrayBuffer();
        return read.then(function (value) { internals.reply(ok ? callback : error, value); });
      }, function () {
        useChannel = true;
        sendByChannel(cmd, callback, error, payload, options);
      });
  }

  Object.defineProperty(internals, 'postRequest', { value: send, writable: false, configurable: false });
})();
)JS";

constexpr std::string_view core_script = R"JS((function () {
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
  const callbacks = new Map();
  const random = window.crypto.getRandomValues.bind(window.crypto);

  function transformCallback(callback, once) {
    let id;
    do { id = random(new Uint32Array(1))[0]; } while (callbacks.has(id));
    callbacks.set(id, { callback: callback, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function reply(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(value);
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (value) { unregisterCallback(error); resolve(value); }, true);
      const error = transformCallback(function (value) { unregisterCallback(callback); reject(value); }, true);
      (function send() {
        // The sending script may not be in place yet: look again in 50 ms.
        if (typeof internals.postRequest === 'function') {
          internals.postRequest(cmd, callback, error, payload, options);
        } else {
          setTimeout(send, 50);
        }
      })();
    });
  }

  function convertFileSrc(path, protocol) {
    const origin = @FILE_ORIGIN@.replace('{}', protocol || 'asset');
    return origin + encodeURIComponent(path);
  }

  internals.transformCallback = transformCallback;
  internals.unregisterCallback = unregisterCallback;
  internals.reply = reply;
  internals.invoke = invoke;
  internals.convertFileSrc = convertFileSrc;
  internals.eventListeners = Object.create(null);
})();
)JS";

constexpr std::string_view module_script = R"JS((function () {
  const internals = window.__CORVANDER_INTERNALS__;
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
    const target = e.target instanceof Element ? e.target.closest('[data-corvander-drag-region]') : null;
    if (!target) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    internals.invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  }, true);
})();
)JS";

}  // namespace

std::vector<std::string> page_scripts(const BridgeKey& key, const PageScriptOptions& options) {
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
