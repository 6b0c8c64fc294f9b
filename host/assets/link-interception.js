// Sends clicks on links meant for a new window, or made with Ctrl or Shift held, to the
// opener's "open_url" command instead of the web engine.
(function () {
  "use strict";
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    // The composed path reaches into shadow trees; the innermost anchor wins.
    const path = event.composedPath();
    let anchor = null;
    for (const node of path) {
      if (node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A") {
        anchor = node;
        break;
      }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    window.__ZK__.invoke("plugin:opener|open_url", { url: url.toString() }).catch(function () {});
  });
})();
