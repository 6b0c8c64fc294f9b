// The page command bridge. Runs first in every top-level document of a window, before any
// script of the page. The page may replace any built-in afterwards, so everything the bridge
// calls is taken here, at the start, and the invoke key only ever travels in objects that
// have no prototype (no page getter, setter or toJSON can be reached from them) and in
// primitive strings. The transport binding (the scheme URL and the message channel's name)
// is filled in by the host for its engine.
(function () {
  "use strict";
  // Frames get no bridge: on engines that run page-start scripts in every frame too, the key
  // stays in this closure, which ends here.
  if (window.top !== window) return;

  const invokeKey = __ZK_INVOKE_KEY__;
  const windowLabel = __ZK_WINDOW_LABEL__;
  const webviewLabel = __ZK_WEBVIEW_LABEL__;
  const bridgeUrl = __ZK_BRIDGE_URL__;
  const channelName = __ZK_MESSAGE_CHANNEL__;

  // Built-ins, taken before any page script runs.
  const apply = Reflect.apply;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const ownKeys = Object.keys;
  const describe = Object.getOwnPropertyDescriptor;
  const prototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const NativePromise = Promise;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const bufferLength = describe(ArrayBuffer.prototype, "byteLength").get;
  const NativeUint8Array = Uint8Array;
  const toLowerCase = String.prototype.toLowerCase;
  const startsWith = String.prototype.startsWith;
  const nativeFetch = window.fetch;
  const responseHeaders = describe(Response.prototype, "headers").get;
  const headerValue = Headers.prototype.get;
  const readJson = Response.prototype.json;
  const readText = Response.prototype.text;
  const readBytes = Response.prototype.arrayBuffer;
  const promiseThen = Promise.prototype.then;
  const channel = (function () {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[channelName]) return handlers[channelName];
    if (window.chrome && window.chrome.webview) return window.chrome.webview;
    return null;
  })();
  const post = channel ? channel.postMessage : null;

  // Registered page functions by id.
  const callbacks = create(null);
  let nextId = 1;
  // This document's token, handed over by the host once the document is committed. Every
  // call carries it, so that the host knows which document is calling: a call of a document
  // that is gone is never taken for one of the document that replaced it.
  let documentToken = null;
  let schemeBlocked = false;
  // Calls made before the token arrived, in order; sent when it does.
  const waiting = create(null);
  let waitingFirst = 0;
  let waitingNext = 0;

  function register(fn) {
    const id = nextId++;
    callbacks[id] = fn;
    return id;
  }

  function deliver(token, id, value) {
    // Replies and events for another document are not this document's.
    if (token !== documentToken) return;
    const fn = callbacks[id];
    if (typeof fn === "function") fn(value);
  }

  function sendWaiting() {
    while (waitingFirst < waitingNext) {
      const send = waiting[waitingFirst];
      delete waiting[waitingFirst];
      waitingFirst++;
      send();
    }
  }

  function adoptToken(token) {
    if (typeof token !== "string") return;
    documentToken = token;
    sendWaiting();
  }

  // Native replies of the message transport and events arrive here.
  defineProperty(window, "__ZK_IPC_REPLY__", { value: freeze(deliver) });
  defineProperty(window, "__ZK_DOCUMENT__", { value: freeze(adoptToken) });
  // A token that arrived before this script ran.
  const early = describe(window, "__ZK_DOCUMENT_EARLY__");
  if (early && typeof early.value === "string") {
    documentToken = early.value;
    delete window.__ZK_DOCUMENT_EARLY__;
  }

  function isBuffer(value) {
    // Only an object can be a buffer, and a plain object never is: the common arguments are
    // told apart without the exception that the brand check below throws for them.
    if (value === null || typeof value !== "object") return false;
    const proto = prototypeOf(value);
    if (proto === ObjectPrototype || proto === null) return false;
    try {
      apply(bufferLength, value, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  function isBytes(args) {
    return isView(args) || isBuffer(args);
  }

  const ownHeaders = ["content-type", "zk-invoke-key", "zk-callback", "zk-error", "zk-document"];

  function isOwnHeader(name) {
    const lower = apply(toLowerCase, name, []);
    for (let i = 0; i < ownHeaders.length; i++) {
      if (ownHeaders[i] === lower) return true;
    }
    return false;
  }

  // The page's extra headers as text, in an object without a prototype; names the bridge
  // sets itself are left out.
  function pageHeaders(headers) {
    const out = create(null);
    if (headers === null || typeof headers !== "object") return out;
    const names = ownKeys(headers);
    for (let i = 0; i < names.length; i++) {
      const name = "" + names[i];
      if (!isOwnHeader(name)) out[name] = "" + headers[name];
    }
    return out;
  }

  async function viaScheme(cmd, args, headers, callback, error) {
    const bytes = isBytes(args);
    const body = bytes ? args : stringify(args === undefined ? {} : args);
    const fields = pageHeaders(headers);
    fields["Content-Type"] = bytes ? "application/octet-stream" : "application/json";
    fields["Zk-Callback"] = "" + callback;
    fields["Zk-Error"] = "" + error;
    fields["Zk-Document"] = documentToken;
    fields["Zk-Invoke-Key"] = invokeKey;
    const init = create(null);
    init.method = "POST";
    init.body = body;
    init.headers = fields;
    const response = await apply(nativeFetch, window, [bridgeUrl + encode(cmd), init]);
    const replyHeaders = apply(responseHeaders, response, []);
    const type = apply(headerValue, replyHeaders, ["Content-Type"]) || "";
    let value;
    if (apply(startsWith, type, ["application/json"])) value = await apply(readJson, response, []);
    else if (apply(startsWith, type, ["text/plain"])) value = await apply(readText, response, []);
    else value = await apply(readBytes, response, []);
    return { ok: apply(headerValue, replyHeaders, ["Zk-Response"]) === "ok", value: value };
  }

  function bytesJson(args) {
    const view = isView(args) ? new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength)
                              : new NativeUint8Array(args);
    let text = "[";
    for (let i = 0; i < view.length; i++) text += (i ? "," : "") + view[i];
    return text + "]";
  }

  // Sends one call as a message. The text is put together from strings, never by turning an
  // object that holds the key into JSON.
  function viaMessage(cmd, args, headers, callback, error) {
    const payload = isBytes(args) ? bytesJson(args) : stringify(args === undefined ? {} : args);
    const text =
      '{"cmd":' + stringify(cmd) +
      ',"callback":' + callback +
      ',"error":' + error +
      ',"payload":' + (typeof payload === "string" ? payload : "null") +
      ',"invokeKey":' + stringify(invokeKey) +
      ',"options":{"headers":' + stringify(pageHeaders(headers)) +
      ',"customProtocolIpcBlocked":' + (schemeBlocked ? "true" : "false") +
      ',"document":' + stringify(documentToken) + "}}";
    apply(post, channel, [text]);
  }

  function invoke(cmd, args, options) {
    return new NativePromise(function (resolve, reject) {
      // The ids of the call's two page callbacks. Their functions are registered only when
      // the call goes as a message, whose answer comes back through them; a scheme request
      // brings its answer itself.
      const callback = nextId++;
      const error = nextId++;
      let registered = false;
      const done = function () {
        if (!registered) return;
        registered = false;
        delete callbacks[callback];
        delete callbacks[error];
      };
      let command;
      let headers;
      try {
        command = "" + cmd;
        headers = options && options.headers;
      } catch (e) {
        done();
        reject(e);
        return;
      }
      const byMessage = function () {
        if (!post) {
          done();
          reject("the command bridge is not available");
          return;
        }
        callbacks[callback] = function (v) { done(); resolve(v); };
        callbacks[error] = function (e) { done(); reject(e); };
        registered = true;
        try {
          viaMessage(command, args, headers, callback, error);
        } catch (e) {
          done();
          reject(e);
        }
      };
      const send = function () {
        if (schemeBlocked) {
          byMessage();
          return;
        }
        apply(promiseThen, viaScheme(command, args, headers, callback, error), [
          function (reply) {
            done();
            (reply.ok ? resolve : reject)(reply.value);
          },
          function () {
            // The scheme request failed (a content-security policy, for instance): messages
            // from now on. The host knows the call by its ids and does not run it twice.
            schemeBlocked = true;
            byMessage();
          },
        ]);
      };
      if (documentToken === null) {
        waiting[waitingNext++] = send;
      } else {
        send();
      }
    });
  }

  function transformCallback(fn, once) {
    const id = register(function (v) {
      if (once) delete callbacks[id];
      if (typeof fn === "function") fn(v);
    });
    return id;
  }

  defineProperty(window, "__ZK__", {
    value: freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      metadata: freeze({
        currentWindow: freeze({ label: windowLabel }),
        currentWebview: freeze({ label: webviewLabel, windowLabel: windowLabel }),
      }),
    }),
  });
  // The marker that a page runs inside the host.
  defineProperty(window, "isZkHost", { value: true });
})();
