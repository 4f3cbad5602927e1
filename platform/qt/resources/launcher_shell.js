// The launcher's page-side API, injected after qwebchannel.js before any page script runs.
// Calls made before the channel is connected wait in a queue and go out once it is.
(function () {
  "use strict";
  if (window.launcherShell) return;

  let bridge = null;
  const waiting = [];
  const pendingCalls = new Map();
  const listeners = new Map();
  let nextCallId = 1;
  let nextListenerId = 1;

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  function whenConnected(job) {
    if (bridge) job(bridge);
    else waiting.push(job);
  }

  function onAnswer(callId, ok, json) {
    const call = pendingCalls.get(callId);
    if (!call) return;
    pendingCalls.delete(callId);
    const value = parseJson(json);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  // The launcher sends the next events only as the page reports these handled, so a flood of
  // engine events waits in the engine instead of in memory. Reports go out every few events
  // and once the page is idle.
  const REPORT_EVERY = 32;
  let handledUnreported = 0;
  let reportPending = false;

  function reportHandled() {
    reportPending = false;
    if (!bridge || handledUnreported === 0) return;
    const count = handledUnreported;
    handledUnreported = 0;
    bridge.eventsHandled(count);
  }

  function noteHandled() {
    handledUnreported++;
    if (handledUnreported >= REPORT_EVERY) {
      reportHandled();
    } else if (!reportPending) {
      reportPending = true;
      setTimeout(reportHandled, 0);
    }
  }

  function dispatchEvent(name, payloadJson) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const payload = parseJson(payloadJson);
    for (const entry of handlers.slice()) {
      try {
        entry.handler({ event: name, id: entry.id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function onEvent(name, id, payloadJson) {
    try {
      dispatchEvent(name, payloadJson);
    } finally {
      noteHandled();
    }
  }

  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const object = channel.objects.launcherShellBridge;
      object.answer.connect(onAnswer);
      object.launcherEvent.connect(onEvent);
      bridge = object;
      object.eventsListening();
      for (const job of waiting.splice(0)) job(bridge);
    });
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const callId = String(nextCallId++);
      let argsText;
      try {
        argsText = args === undefined ? "{}" : JSON.stringify(args);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (argsText === undefined) argsText = "{}";
      pendingCalls.set(callId, { resolve: resolve, reject: reject });
      whenConnected(function (b) { b.invoke(String(command), argsText, callId); });
    });
  }

  function listen(event, handler) {
    return new Promise(function (resolve, reject) {
      if (typeof handler !== "function") {
        reject("listen needs a handler function");
        return;
      }
      const id = nextListenerId++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push({ id: id, handler: handler });
      resolve(id);
    });
  }

  function setTitle(text) {
    return new Promise(function (resolve) {
      whenConnected(function (b) { b.setTitle(String(text), function () { resolve(null); }); });
    });
  }

  Object.defineProperty(window, "launcherShell", {
    value: Object.freeze({ invoke: invoke, listen: listen, setTitle: setTitle }),
    writable: false,
    configurable: false,
  });
  connect();
})();
