// The shell's command channel, injected into the top frame of every page at
// document start, before the page API and the page's own scripts.
//
// It carries the per-run invoke key: a cross-origin child frame cannot read
// this top-level global, so only the top page can hand the key back with a
// command. The key must never be shown or logged.
//
// A call goes as a POST to the shell's `ipc` scheme. When that request fails
// (no answer, or a body that does not read as its type), the page switches to
// the script-message channel for the rest of its life and sends the call again.
(function () {
  "use strict";
  var key = __LUMRA_INVOKE_KEY__;

  var CALLBACK_HEADER = "Lumra-Callback";
  var ERROR_HEADER = "Lumra-Error";
  var KEY_HEADER = "Lumra-Invoke-Key";
  var REPLY_KIND_HEADER = "Lumra-Reply-Kind";
  var MESSAGE_HANDLER = "lumraIpc";

  // Captured now, so that a page script that replaces them later does not
  // see the key.
  var fetch = window.fetch.bind(window);
  var getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  var callbacks = new Map();
  var useMessages = false;

  function freshId() {
    var ids = new Uint32Array(1);
    do {
      getRandomValues(ids);
    } while (callbacks.has(ids[0]));
    return ids[0];
  }

  function run(id, value) {
    var callback = callbacks.get(id);
    if (callback) callback(value);
  }

  function isBytes(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function toBytes(payload) {
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return Uint8Array.from(payload);
  }

  function essence(type) {
    return (type || "").split(";")[0].trim().toLowerCase();
  }

  function readBody(response) {
    var type = essence(response.headers.get("Content-Type"));
    if (type === "application/json") return response.json();
    if (type === "text/plain") return response.text();
    return response.arrayBuffer();
  }

  function sendScheme(call) {
    var bytes = isBytes(call.payload);
    var headers = {};
    headers["Content-Type"] = bytes ? "application/octet-stream" : "application/json";
    headers[CALLBACK_HEADER] = String(call.callback);
    headers[ERROR_HEADER] = String(call.error);
    headers[KEY_HEADER] = key;
    var body = bytes ? toBytes(call.payload) : JSON.stringify(call.payload);
    return fetch("ipc://localhost/" + encodeURIComponent(call.cmd), { method: "POST", body: body, headers: headers })
      .then(function (response) {
        var ok = response.headers.get(REPLY_KIND_HEADER) === "ok";
        return readBody(response).then(function (value) {
          return { ok: ok, value: value };
        });
      });
  }

  function base64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function unbase64(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function sendMessage(call) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers[MESSAGE_HANDLER];
    if (!handler) return;
    var bytes = isBytes(call.payload);
    var message = {
      cmd: call.cmd,
      callback: call.callback,
      error: call.error,
      payload: bytes ? base64(toBytes(call.payload)) : call.payload,
      options: Object.assign({}, call.options, { schemeBlocked: true }),
      key: key,
    };
    if (bytes) message.bytes = true;
    // A call the shell drops gets no reply text; its promise stays pending.
    handler.postMessage(JSON.stringify(message)).then(
      function (reply) {
        if (typeof reply !== "string") return;
        var answer = JSON.parse(reply);
        var value = answer[0] === "bytes" ? unbase64(answer[1]) : answer[1];
        run(answer[0] === "error" ? call.error : call.callback, value);
      },
      function () {}
    );
  }

  function send(call) {
    if (useMessages) return sendMessage(call);
    sendScheme(call).then(
      function (answer) {
        run(answer.ok ? call.callback : call.error, answer.value);
      },
      function () {
        useMessages = true;
        sendMessage(call);
      }
    );
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      var callback = freshId();
      callbacks.set(callback, null);
      var error = freshId();
      // One-shot: running either drops both.
      callbacks.set(callback, function (value) {
        callbacks.delete(callback);
        callbacks.delete(error);
        resolve(value);
      });
      callbacks.set(error, function (value) {
        callbacks.delete(callback);
        callbacks.delete(error);
        reject(value);
      });
      send({ cmd: cmd, payload: payload, options: options || {}, callback: callback, error: error });
    });
  }

  Object.defineProperty(window, "__LUMRA_IPC__", {
    value: Object.freeze({ os: "linux", key: key, invoke: invoke }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
