// What a hostile page (or a frame in it) sends the bridge: a request body and a message of
// `mib` MiB each. Resolves with what it saw of them.
window.zkFlood = function (who, mib) {
  var big = "x".repeat(mib * 1024 * 1024);
  return fetch("ipc://localhost/plugin%3Awindow%7Ctitle", { method: "POST", body: big,
    headers: { "Content-Type": "application/json", "Zk-Invoke-Key": "k", "Zk-Callback": "1",
               "Zk-Error": "2" } }).then(function (r) {
    return r.text().then(function (t) { return { status: r.status, body: t }; });
  }, function (e) { return { error: String(e) }; }).then(function (scheme) {
    var posted = "no handler";
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.zkipc) { handlers.zkipc.postMessage(big); posted = "posted"; }
    } catch (e) { posted = String(e); }
    big = null;
    return { who: who, scheme: scheme, posted: posted };
  });
};
