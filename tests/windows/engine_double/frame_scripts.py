#!/usr/bin/python3
"""The page-start scripts that the Windows host registered with the engine act only in the
top-level document. The engine runs them in every frame, so each one is run here, in order, in
a JavaScript engine (JavaScriptCore) whose global object stands in for a window: once as a
top-level document, where the bridge, its functions and the desktop marker must appear, and
once as a frame (window.top is another window), where nothing may appear: no new global, no
message posted, no request made, and the invoke key nowhere.

    frame_scripts.py <registered_scripts.json>   (a JSON array of the scripts' texts)
"""
import json
import re
import sys
import unittest

import gi

gi.require_version("JavaScriptCore", "4.1")
from gi.repository import JavaScriptCore  # noqa: E402

# A window's global as far as the scripts touch it. `top` and `parent` are fixed accessors,
# as in a browser, where a page cannot redefine them.
PRELUDE = r"""
(function (topLevel) {
  "use strict";
  var g = globalThis;
  var embedder = {};
  g.window = g;
  g.self = g;
  Object.defineProperty(g, "top", { get: function () { return topLevel ? g : embedder; } });
  Object.defineProperty(g, "parent", { get: function () { return topLevel ? g : embedder; } });
  var seen = [];
  Object.defineProperty(g, "__seen", { value: seen });
  function Headers() {}
  Headers.prototype.get = function () { return null; };
  function Response() {}
  Object.defineProperty(Response.prototype, "headers", { get: function () { return new Headers(); } });
  Response.prototype.json = function () { return Promise.resolve(null); };
  Response.prototype.text = function () { return Promise.resolve(""); };
  Response.prototype.arrayBuffer = function () { return Promise.resolve(new ArrayBuffer(0)); };
  g.Headers = Headers;
  g.Response = Response;
  g.fetch = function (url) { seen.push("fetch " + url); return new Promise(function () {}); };
  g.addEventListener = function (type) { seen.push("listen " + type); };
  g.location = { href: "https://frame.example/", origin: "https://frame.example" };
  g.document = { addEventListener: function (type) { seen.push("document listen " + type); } };
  g.chrome = { webview: {
    postMessage: function (m) { seen.push("post " + m); },
    addEventListener: function (type) { seen.push("channel listen " + type); }
  } };
})
"""


def run(scripts, top_level):
    """Runs the scripts in a fresh global; returns the names they added, what they did, and
    the errors they raised."""
    context = JavaScriptCore.Context()
    context.evaluate(PRELUDE + "(" + ("true" if top_level else "false") + ");", -1)
    before = set(json.loads(context.evaluate(
        "JSON.stringify(Object.getOwnPropertyNames(globalThis))", -1).to_string()))
    errors = []
    for i, source in enumerate(scripts):
        context.evaluate(source, -1)
        exception = context.get_exception()
        if exception is not None:
            errors.append(f"script {i}: {exception.get_message()}")
            context.clear_exception()
    after = set(json.loads(context.evaluate(
        "JSON.stringify(Object.getOwnPropertyNames(globalThis))", -1).to_string()))
    seen = json.loads(context.evaluate("JSON.stringify(__seen)", -1).to_string())

    def value(expression):
        return context.evaluate(f"typeof ({expression}) + ':' + String({expression})",
                                -1).to_string()
    return sorted(after - before), seen, errors, value


class FrameScripts(unittest.TestCase):
    scripts = None

    def test_a_top_level_document_gets_the_bridge_and_the_marker(self):
        added, seen, errors, value = run(self.scripts, True)
        self.assertEqual(errors, [])
        self.assertEqual(value("window.__ZELKORA_DESKTOP__"), "boolean:true")
        self.assertEqual(value("window.__ZELKORA_DESKTOP_VERSION__"), "string:1.0.0")
        self.assertEqual(value("typeof window.__ZK__"), "string:object")
        self.assertEqual(value("typeof window.__ZK_IPC_REPLY__"), "string:function")
        self.assertIn("listen click", seen, "the link interception listens in the top document")

    def test_a_frame_gets_nothing(self):
        added, seen, errors, value = run(self.scripts, False)
        self.assertEqual(errors, [])
        self.assertEqual(added, [], "globals the scripts gave a frame")
        self.assertEqual(seen, [], "what the scripts did in a frame")
        self.assertEqual(value("window.__ZELKORA_DESKTOP__"), "undefined:undefined")
        key = re.search(r'const invokeKey = ("[^"]{20}");', self.scripts[0])
        self.assertIsNotNone(key, "the bridge script carries its key")
        # Nothing reachable from the frame's global holds the key.
        self.assertEqual(value(
            "Object.getOwnPropertyNames(globalThis).filter(function (n) {"
            " try { return JSON.stringify(globalThis[n]).indexOf(" + key.group(1) + ") >= 0; }"
            " catch (e) { return false; } }).length"), "number:0")


if __name__ == "__main__":
    with open(sys.argv.pop(1), encoding="utf-8") as f:
        FrameScripts.scripts = json.load(f)
    unittest.main()
