// Included by test pages: reports that the page loaded, then (in the top document only) takes
// orders from the test through /next-command and reports what it did.
(function () {
  function report(r) {
    return fetch("/report", { method: "POST", body: JSON.stringify(r) });
  }
  window.zkReport = report;
  var top = window.top === window;
  report({ kind: "loaded", top: top, page: location.pathname, url: location.href });
  if (!top) return;
  var actions = {
    // The page's location now: proves where the window is after an attempt to leave.
    where: function (c) { report({ kind: "where", token: c.token, url: location.href }); },
    click: function (c) { document.getElementById(c.id).click(); },
    go: function (c) { location.href = c.url; },
    href: function (c) {
      document.getElementById(c.id).href = c.url;
      report({ kind: "href-set", token: c.token });
    },
    // The page's viewport in CSS pixels: it shrinks as the page is zoomed in.
    size: function (c) {
      report({ kind: "size", token: c.token, width: window.innerWidth, height: window.innerHeight });
    },
    print: function () { window.print(); },
    rect: function (c) {
      var r = document.getElementById(c.id).getBoundingClientRect();
      report({ kind: "rect", token: c.token, x: r.left + r.width / 2, y: r.top + r.height / 2,
               dpr: window.devicePixelRatio });
    }
  };
  function poll() {
    fetch("/next-command", { cache: "no-store" }).then(function (response) {
      if (response.status !== 200) return null;
      return response.json();
    }).then(function (c) {
      if (c) actions[c.do](c);
    }).catch(function () {}).then(function () { setTimeout(poll, 50); });
  }
  poll();
})();
