// The page command bridge. Runs first in every top-level document of a window. The invoke
// key stays in this closure: it is never stored where page scripts can read it.
(function () {
  "use strict";
  const invokeKey = __ZK_INVOKE_KEY__;
  const windowLabel = __ZK_WINDOW_LABEL__;
  const webviewLabel = __ZK_WEBVIEW_LABEL__;
  const scheme = __ZK_BRIDGE_SCHEME__;

  // Taken before any page script runs, so a page cannot wrap them to watch the key go by.
  const nativeFetch = window.fetch.bind(window);
  const messageHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zkipc;
  const postMessage = messageHandler ? messageHandler.postMessage.bind(messageHandler) : null;
  const stringify = JSON.stringify;
  const callbacks = new Map();
  let nextId = 1;
  let schemeBlocked = false;

  function register(fn) {
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  }

  // Native replies of the message transport and events arrive here.
  Object.defineProperty(window, "__ZK_IPC_REPLY__", {
    value: Object.freeze(function (id, value) {
      const fn = callbacks.get(id);
      if (fn) fn(value);
    }),
  });

  function isBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  }

  async function viaScheme(cmd, args, headers, callback, error) {
    const bytes = isBytes(args);
    const response = await nativeFetch(scheme + "://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      body: bytes ? args : stringify(args === undefined ? {} : args),
      headers: Object.assign({}, headers, {
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        "Zk-Invoke-Key": invokeKey,
        "Zk-Callback": String(callback),
        "Zk-Error": String(error),
      }),
    });
    const type = response.headers.get("Content-Type") || "";
    let body;
    if (type.startsWith("application/json")) body = await response.json();
    else if (type.startsWith("text/plain")) body = await response.text();
    else body = await response.arrayBuffer();
    return { ok: response.headers.get("Zk-Response") === "ok", body };
  }

  function viaMessage(cmd, args, headers, callback, error) {
    postMessage(
      stringify({
        cmd: cmd,
        callback: callback,
        error: error,
        payload: isBytes(args) ? Array.from(new Uint8Array(args.buffer || args)) : args,
        options: { headers: headers, customProtocolIpcBlocked: schemeBlocked },
        invokeKey: invokeKey,
      }),
    );
  }

  function invoke(cmd, args, options) {
    const headers = (options && options.headers) || {};
    return new Promise(function (resolve, reject) {
      let callback, error;
      const done = function () {
        callbacks.delete(callback);
        callbacks.delete(error);
      };
      callback = register(function (v) { done(); resolve(v); });
      error = register(function (e) { done(); reject(e); });
      if (!schemeBlocked) {
        viaScheme(cmd, args, headers, callback, error).then(
          function (reply) { (reply.ok ? resolve : reject)(reply.body); done(); },
          function () {
            // The scheme request failed (a content-security policy, for instance): use
            // messages from now on.
            schemeBlocked = true;
            if (postMessage) viaMessage(cmd, args, headers, callback, error);
            else { done(); reject("the command bridge is not available"); }
          },
        );
      } else if (postMessage) {
        viaMessage(cmd, args, headers, callback, error);
      } else {
        done();
        reject("the command bridge is not available");
      }
    });
  }

  function transformCallback(fn, once) {
    const id = register(function (v) {
      if (once) callbacks.delete(id);
      if (fn) fn(v);
    });
    return id;
  }

  Object.defineProperty(window, "__ZK__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      metadata: Object.freeze({
        currentWindow: Object.freeze({ label: windowLabel }),
        currentWebview: Object.freeze({ label: webviewLabel, windowLabel: windowLabel }),
      }),
    }),
  });
  // The marker that a page runs inside the host.
  Object.defineProperty(window, "isZkHost", { value: true });
})();
