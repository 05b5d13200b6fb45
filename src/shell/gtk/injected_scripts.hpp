#pragma once
// Scripts injected into every page of the main window at document start. They are the page's only
// way to the native side: the command bridge, link interception, native dialogs and blocked keys.
namespace qbh::shell::gtk {

// window.__QBH__.invoke(name, args) -> Promise (resolves with the command's JSON result, rejects with
// its error text); window.__QBH__.listen(event, handler) -> unlisten function. The native side delivers
// events through window.__QBH__.emit(event, payload), which it calls by script evaluation.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__QBH__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qbh;
  const listeners = new Map();
  const invoke = (cmd, args) => {
    if (!channel) return Promise.reject('native bridge unavailable');
    return channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      });
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  const emit = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__QBH__', {
    value: Object.freeze({ invoke, listen, emit }), writable: false, configurable: false,
  });
})();
)JS";

// A click on a link to the web, mail or telephone with target "_blank" opens in the system's handler.
inline constexpr const char* kShellOpenScript = R"JS(
(() => {
  document.addEventListener('click', (event) => {
    let node = event.target;
    while (node && !(node.tagName && node.tagName.toLowerCase() === 'a')) node = node.parentElement;
    if (!node) return;
    const href = node.href || '';
    const external = /^(https?:\/\/|mailto:|tel:)/i.test(href);
    if (href && external && node.target === '_blank') {
      event.preventDefault();
      window.__QBH__.invoke('plugin:shell|open', { url: href });
    }
  }, true);
})();
)JS";

// window.alert shows a native message box; window.confirm a native question answering a promise.
inline constexpr const char* kDialogScript = R"JS(
(() => {
  window.alert = (message) => { window.__QBH__.invoke('plugin:dialog|message', { message: String(message) }); };
  window.confirm = (message) => window.__QBH__.invoke('plugin:dialog|confirm', { message: String(message) });
})();
)JS";

// Browser shortcuts that have no place in the application, and the page's context menu.
inline constexpr const char* kPreventDefaultScript = R"JS(
(() => {
  // [key, ctrl, shift]; null means either.
  const table = [
    ['F3', null, null], ['f', true, false], ['g', true, null],
    ['F7', null, null],
    ['i', true, true],
    ['j', true, false],
    ['Tab', false, true],
    ['F5', null, null], ['r', true, null],
    ['u', true, false], ['o', true, false], ['p', true, null],
  ];
  const blocked = (e) => {
    const key = e.key && e.key.length === 1 ? e.key.toLowerCase() : e.key;
    return table.some(([k, ctrl, shift]) =>
      k === key && (ctrl === null || ctrl === e.ctrlKey) && (shift === null || shift === e.shiftKey));
  };
  window.addEventListener('keydown', (e) => { if (blocked(e)) { e.preventDefault(); e.stopPropagation(); } }, true);
  window.addEventListener('contextmenu', (e) => e.preventDefault(), true);
})();
)JS";

}  // namespace qbh::shell::gtk
