// Shared by the opener test pages: reports to the test dashboard, and a click observer that
// the page registers after the shell's own scripts, on the window and in the bubbling phase,
// so that it sees each click after the link-interception script has handled it.
function report(r) {
  // keepalive: a report sent just before a navigation starts still arrives.
  return fetch("/report", { method: "POST", body: JSON.stringify(r), keepalive: true });
}

function anchorOf(event) {
  var path = event.composedPath();
  for (var i = 0; i < path.length; i++) {
    if (path[i].nodeName && path[i].nodeName.toUpperCase() === "A") return path[i];
  }
  return null;
}

function observe(event) {
  var a = anchorOf(event);
  if (!a) return;
  var prevented = event.defaultPrevented;
  // Links marked "data-keep" are stopped here once seen, so that the engine's own action for a
  // click the script leaves alone cannot disturb the test.
  if (!prevented && a.hasAttribute("data-keep")) event.preventDefault();
  var seen = { kind: "opener-click", type: event.type, id: a.id, prevented: prevented,
               trusted: event.isTrusted, button: event.button, ctrl: event.ctrlKey,
               shift: event.shiftKey, alt: event.altKey, meta: event.metaKey };
  if (!prevented) { report(seen); return; }
  // The script's own call ignores its outcome; the same call made here shows it.
  var args = { url: new URL(a.href).toString() };
  window.__ZK__.invoke("plugin:opener|open_url", args).then(
    function (v) { seen.invoke = { ok: true, value: v, args: args }; },
    function (e) { seen.invoke = { ok: false, value: e, args: args }; }
  ).then(function () { report(seen); });
}

window.addEventListener("click", observe);
window.addEventListener("auxclick", observe);
