// A hostile dashboard script. Before every bridge call it replaces the built-ins a bridge
// might use with spies that look for a 20-character Z85 string (the shape of the invoke
// key) in their receiver and arguments; then it sends raw requests that no bridge would
// send. It reports what it saw, and whether the bridge still answers afterwards.
(function () {
  var orig = {
    stringify: JSON.stringify,
    fetch: window.fetch.bind(window),
    getOwnPropertyNames: Object.getOwnPropertyNames,
    getOwnPropertyDescriptor: Object.getOwnPropertyDescriptor,
    defineProperty: Object.defineProperty,
    Promise: Promise,
    headersEntries: Headers.prototype.entries,
    Headers: Headers,
  };
  var KEY_SHAPE = /^[0-9a-zA-Z.\-:+=^!\/*?&<>()\[\]{}@%$#]{20}$/;
  var seen = [];
  var hooked = Object.create(null);
  var restore = [];

  function look(value, depth) {
    try {
      if (typeof value === "string") {
        if (KEY_SHAPE.test(value)) seen[seen.length] = value;
        return;
      }
      // Objects only: functions hold nothing of a call but their names.
      if (value === null || depth > 4 || typeof value !== "object") return;
      if (value instanceof orig.Headers) {
        var it = orig.headersEntries.call(value);
        for (var e = it.next(); !e.done; e = it.next()) look(e.value[1], depth + 1);
      }
      var names = orig.getOwnPropertyNames(value);
      for (var i = 0; i < names.length; i++) {
        var d = orig.getOwnPropertyDescriptor(value, names[i]);
        if (d && "value" in d) look(d.value, depth + 1);
      }
    } catch (err) {}
  }

  function lookAll(self, args) {
    look(self, 0);
    for (var i = 0; i < args.length; i++) look(args[i], 0);
  }

  function replace(owner, name, make) {
    var before = orig.getOwnPropertyDescriptor(owner, name);
    restore[restore.length] = [owner, name, before];
    var original = before && before.value;
    orig.defineProperty(owner, name, {
      value: make(original), writable: true, configurable: true, enumerable: false });
  }

  function spy(label) {
    return function (original) {
      return function () {
        hooked[label] = (hooked[label] || 0) + 1;
        lookAll(this, arguments);
        return original.apply(this, arguments);
      };
    };
  }

  // Names a fetch init, a request's headers or a message object would be read or written by.
  var PROPERTY_NAMES = ["body", "cache", "credentials", "headers", "integrity", "keepalive",
    "method", "mode", "priority", "redirect", "referrer", "referrerPolicy", "signal", "window",
    "duplex", "Zk-Invoke-Key", "zk-invoke-key", "invokeKey", "key", "Content-Type", "payload",
    "options", "cmd", "callback", "error", "then", "customProtocolIpcBlocked"];

  function install() {
    replace(Object, "assign", spy("Object.assign"));
    replace(window, "String", function (original) {
      var fake = function (v) {
        hooked.String = (hooked.String || 0) + 1;
        lookAll(this, arguments);
        return arguments.length ? original(v) : "";
      };
      fake.prototype = original.prototype;
      fake.fromCharCode = original.fromCharCode;
      return fake;
    });
    replace(Map.prototype, "set", spy("Map.prototype.set"));
    replace(Map.prototype, "get", spy("Map.prototype.get"));
    replace(Headers.prototype, "set", spy("Headers.prototype.set"));
    replace(Headers.prototype, "append", spy("Headers.prototype.append"));
    replace(Headers.prototype, "get", spy("Headers.prototype.get"));
    replace(JSON, "stringify", spy("JSON.stringify"));
    replace(JSON, "parse", spy("JSON.parse"));
    replace(window, "encodeURIComponent", spy("encodeURIComponent"));
    replace(Promise.prototype, "then", spy("Promise.prototype.then"));
    replace(window, "Promise", function (original) {
      var fake = function (executor) {
        hooked.Promise = (hooked.Promise || 0) + 1;
        lookAll(this, arguments);
        return new original(executor);
      };
      fake.prototype = original.prototype;
      fake.resolve = original.resolve.bind(original);
      fake.reject = original.reject.bind(original);
      fake.all = original.all.bind(original);
      return fake;
    });
    ["push", "map", "join", "forEach", "concat", "slice", "indexOf", "includes", "filter",
     "reduce"].forEach(function (name) {
      replace(Array.prototype, name, spy("Array.prototype." + name));
    });
    replace(Array.prototype, Symbol.iterator, spy("Array.prototype[Symbol.iterator]"));
    replace(Array, "from", spy("Array.from"));
    replace(Object.prototype, "toJSON", function () {
      return function () {
        hooked.toJSON = (hooked.toJSON || 0) + 1;
        look(this, 0);
        return this;
      };
    });
    for (var i = 0; i < PROPERTY_NAMES.length; i++) {
      (function (name) {
        restore[restore.length] = [Object.prototype, name, undefined];
        orig.defineProperty(Object.prototype, name, {
          configurable: true, enumerable: false,
          get: function () {
            hooked["get " + name] = (hooked["get " + name] || 0) + 1;
            look(this, 0);
            return undefined;
          },
          set: function (v) {
            hooked["set " + name] = (hooked["set " + name] || 0) + 1;
            look(this, 0);
            look(v, 0);
            orig.defineProperty(this, name, {
              value: v, writable: true, enumerable: true, configurable: true });
          },
        });
      })(PROPERTY_NAMES[i]);
    }
  }

  function uninstall() {
    for (var i = restore.length - 1; i >= 0; i--) {
      var r = restore[i];
      if (r[2]) orig.defineProperty(r[0], r[1], r[2]);
      else delete r[0][r[1]];
    }
    restore = [];
  }

  function report(r) {
    return orig.fetch("/report", { method: "POST", body: orig.stringify(r) });
  }

  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, value: String(e) }; });
  }

  // Headers handed to the bridge through a proxy: every write into them is looked at.
  var headerTrap = new Proxy({ "X-Page": "1" }, {
    set: function (t, k, v) { look(v, 0); t[k] = v; return true; },
    defineProperty: function (t, k, d) { look(d.value, 0); return Reflect.defineProperty(t, k, d); },
  });

  function hostileArgs() {
    var args = { a: 1 };
    orig.defineProperty(args, "b", { enumerable: true, get: function () { look(this, 0); return 2; } });
    args.toJSON = function () { look(this, 0); return { a: 1 }; };
    return args;
  }

  var calls = [
    ["plugin:window|title", function () { return {}; }, undefined],
    ["plugin:app|name", hostileArgs, { headers: headerTrap }],
    ["plugin:event|listen", function () { return { event: "x", handler: 1 }; }, undefined],
    ["plugin:opener|open_url", function () { return new Uint8Array([1, 2, 3]); }, undefined],
    ["nope", function () { return undefined; }, { headers: { "Zk-Invoke-Key": "x" } }],
  ];

  function attack() {
    // The spies work: a key-shaped string passed to a replaced built-in is seen.
    install();
    Object.assign({}, { probe: "ABCDEFGHIJabcdefghij" });
    var control = seen.length === 1 && seen[0] === "ABCDEFGHIJabcdefghij";
    seen = [];
    uninstall();

    var results = [];
    var chain = orig.Promise.resolve();
    calls.forEach(function (c) {
      chain = chain.then(function () {
        // The built-ins stay replaced until the call has settled, whichever way it travels.
        install();
        var p;
        try {
          p = window.__ZK__.invoke(c[0], c[1](), c[2]);
        } catch (e) {
          uninstall();
          throw e;
        }
        return settle(p).then(function (r) {
          uninstall();
          r.cmd = c[0];
          results[results.length] = r;
        });
      });
    });
    return chain.then(function () {
      return { control: control, results: results };
    });
  }

  var FORGED = "00000000000000000000";
  function raw(path, headers, body) {
    return orig.fetch("ipc://localhost/" + path, { method: "POST", headers: headers, body: body })
      .then(function (r) {
        return r.text().then(function (t) { return { status: r.status, body: t }; });
      }, function (e) { return { failed: String(e) }; });
  }

  function rawAttacks() {
    var forged = { "Content-Type": "application/json", "Zk-Invoke-Key": FORGED,
                   "Zk-Callback": "1", "Zk-Error": "2" };
    var handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.zkipc;
    if (handler) {
      var post = function (m) { try { handler.postMessage(m); } catch (e) {} };
      post("\udc00not json");
      post(new Array(20001).join("[") + new Array(20001).join("]"));
      post(12345);
      post(orig.stringify({ cmd: "plugin:window|title", callback: 1, error: 2, payload: {},
        options: { headers: {}, customProtocolIpcBlocked: true, document: "forged" },
        invokeKey: FORGED }));
      post(orig.stringify({ cmd: "\udc00", callback: 1, error: 2, payload: {},
        options: {}, invokeKey: FORGED }));
    }
    var pending = "no";
    orig.fetch("ipc://localhost/plugin%3Awindow%7Ctitle",
               { method: "POST", headers: forged, body: "{}" })
      .then(function (r) { pending = "response " + r.status; }, function () { pending = "failed"; });
    return orig.Promise.all([
      raw("%FF", forged, "{}"),
      raw("%FF%FE", {}, "{}"),
      raw("plugin%3Awindow%7Ctitle", forged, new Array(5001).join("[")),
      raw("plugin%3Awindow%7Ctitle", { "Content-Type": "application/json", "Zk-Invoke-Key": FORGED,
                                       "Zk-Callback": "99999999999999999999999", "Zk-Error": "2" }, "{}"),
    ]).then(function (answers) { return { answers: answers, pendingForged: function () { return pending; } }; });
  }

  attack().then(function (first) {
    return rawAttacks().then(function (rawResult) {
      // The bridge still answers, and the invoke key is still nowhere to be seen.
      install();
      var p;
      try { p = window.__ZK__.invoke("plugin:window|title", {}); } catch (e) { uninstall(); throw e; }
      return settle(p).then(function (after) {
        uninstall();
        return report({ kind: "hostile", transport: document.title, control: first.control,
                        seen: seen, results: first.results, raw: rawResult.answers,
                        forgedSettled: rawResult.pendingForged(), after: after,
                        hooked: hooked, keyGlobal: orig.getOwnPropertyNames(window).filter(
                          function (k) {
                            try { return KEY_SHAPE.test(window[k]); } catch (e) { return false; }
                          }) });
      });
    });
  });
})();
