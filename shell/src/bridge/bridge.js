// Page side of the Pelmor shell, injected at the start of every document of the main window
// (after the loading screen's script). It acts only in the top frame of the web app's own pages.
// The bare words in upper case between double underscores are replaced by the shell before the
// script is installed; they stay bare so that the file as stored is still valid JavaScript.
(function() {
'use strict';

// Mail bodies and embedded frames of the app, and every page that is not the app (start page,
// blank page, other sites) get nothing, not even the loading screen.
if (window.top !== window.self || window.location.origin !== __APP_ORIGIN__) return;

function noop() {}

// ---- Loading hold -------------------------------------------------------------------------

var HOLD_CAP_MS = 15000;
var POLL_MS = 150;
var CHECKS_IN_A_ROW = 2;
var FONT_WAIT_MS = 1000;
var TEXT_NODES_PER_CHECK = 400;
var SMALLEST_BOX = 4;
var APP_ROOT = 'root';
var LOADING_MARKERS = '.loading, .mail-pending, [aria-busy="true"]';

// Answers whether one of the first text nodes under the root is drawn where the user sees it.
// Boxes are measured rather than observed, which is why the hold polls.
function showsText(root) {
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  var viewportHeight = window.innerHeight;
  for (var seen = 0; seen < TEXT_NODES_PER_CHECK; seen++) {
    var node = walker.nextNode();
    if (!node) return false;
    var element = node.parentElement;
    if (!element || !node.nodeValue.trim()) continue;
    var box = element.getBoundingClientRect();
    if (box.width < SMALLEST_BOX || box.height < SMALLEST_BOX) continue;
    if (box.bottom <= 0 || box.top >= viewportHeight) continue;
    if (typeof element.checkVisibility === 'function' && !element.checkVisibility({
          opacityProperty: true,
          visibilityProperty: true,
          checkOpacity: true,
          checkVisibilityCSS: true
        })) {
      continue;
    }
    return true;
  }
  return false;
}

// The app marks placeholders of routes and mails still loading; the root's own classes do not
// count because the app keeps its shell classes there.
function drawn(root) { return !root.querySelector(LOADING_MARKERS) && showsText(root); }

function holdSplash() {
  var splash = window.__pelmorSplash;
  if (!splash) return;
  var done = false;
  var pollTimer = null;
  var capTimer = null;
  var goodChecks = 0;

  function show() {
    var parent = document.documentElement;
    var style = document.createElement('style');
    style.textContent = __SPLASH_CSS__;
    parent.appendChild(style);
    splash.mount(parent);
  }

  function dismissAfterTwoFrames() {
    window.requestAnimationFrame(
        function() { window.requestAnimationFrame(function() { splash.dismiss(); }); });
  }

  function endHold() {
    if (done) return;
    done = true;
    if (pollTimer !== null) window.clearInterval(pollTimer);
    if (capTimer !== null) window.clearTimeout(capTimer);
    var fonts = document.fonts;
    if (!fonts || !fonts.ready) {
      dismissAfterTwoFrames();
      return;
    }
    // A font that never settles must not keep the screen up, and a font set that settles first
    // must not leave the timer behind to fire after the hold has ended.
    var fontTimer = null;
    function afterFonts() {
      if (fontTimer !== null) window.clearTimeout(fontTimer);
      dismissAfterTwoFrames();
    }
    Promise
        .race([
          fonts.ready,
          new Promise(function(resolve) { fontTimer = window.setTimeout(resolve, FONT_WAIT_MS); })
        ])
        .then(afterFonts, afterFonts);
  }

  function waitForApp() {
    if (done) return;
    var root = document.getElementById(APP_ROOT);
    // A page of this origin without the app's root (an error page) has nothing to wait for.
    if (!root) {
      endHold();
      return;
    }
    pollTimer = window.setInterval(function() {
      if (drawn(root)) {
        goodChecks++;
        if (goodChecks >= CHECKS_IN_A_ROW) endHold();
      } else {
        goodChecks = 0;
      }
    }, POLL_MS);
  }

  if (document.documentElement) {
    show();
  } else {
    var watcher = new MutationObserver(function() {
      if (!document.documentElement) return;
      watcher.disconnect();
      // A hold that already ended must not leave a screen behind that nothing dismisses.
      if (!done) show();
    });
    watcher.observe(document, {childList: true});
  }
  capTimer = window.setTimeout(endHold, HOLD_CAP_MS);
  if (document.readyState === 'complete') {
    waitForApp();
  } else {
    window.addEventListener('load', waitForApp, {once: true});
  }
}

holdSplash();

// ---- Command channel ----------------------------------------------------------------------

// Read once: a page script that later replaces or removes the framework's object cannot
// redirect the bridge's calls.
var internals = window.__FRAMEWORK_INTERNALS__;
var pageInvoke = internals && typeof internals.invoke === 'function' ? internals.invoke : null;
if (!pageInvoke) return;

// A call that throws before it is sent still reaches the caller as a rejection.
function invoke(command, args) {
  return new Promise(function(resolve) {
    resolve(
        args === undefined ? pageInvoke.call(internals, command) :
                             pageInvoke.call(internals, command, args));
  });
}

// ---- Notifications: start-up state ----------------------------------------------------------

var permission = 'default';
var maxActions = 0;
var notificationsReady =
    Promise
        .all([
          invoke('notification_permission')
              .then(function(answer) { permission = String(answer); }, noop),
          invoke('notification_max_actions')
              .then(function(answer) { maxActions = Number(answer) || 0; }, noop)
        ])
        .then(noop);

// ---- Notification class ---------------------------------------------------------------------

function fire(target, type) {
  var event = new Event(type);
  var handler = target['on' + type];
  if (typeof handler === 'function') handler.call(target, event);
  target.dispatchEvent(event);
}

function textOrEmpty(value) { return value === undefined || value === null ? '' : String(value); }

var BridgeNotification = class Notification extends EventTarget {
  constructor(title, options) {
    super();
    var opts = options === undefined || options === null ? {} : options;
    this.title = String(title);
    this.body = textOrEmpty(opts.body);
    this.tag = textOrEmpty(opts.tag);
    this.silent = !!opts.silent;
    this.data = opts.data;
    this.onshow = null;
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    if (permission !== 'granted') return;

    var data = opts.data;
    var path = data && typeof data.url === 'string' ? data.url : undefined;
    var buttonPaths =
        data && data.actions !== null && typeof data.actions === 'object' ? data.actions : {};
    var buttons =
        (Array.isArray(opts.actions) ? opts.actions : [])
            .filter(function(button) {
              return button && typeof button.action === 'string' &&
                  typeof button.title === 'string' &&
                  typeof buttonPaths[button.action] === 'string';
            })
            .slice(0, Math.max(0, maxActions))
            .map(function(button) {
              return {id: button.action, title: button.title, path: buttonPaths[button.action]};
            });

    var self = this;
    invoke(
        'notify',
        {title: this.title, body: this.body, silent: this.silent, path: path, actions: buttons})
        .then(
            function() {
              try {
                fire(self, 'show');
              } catch (e) {
                fire(self, 'error');
              }
            },
            function() { fire(self, 'error'); });
  }

  static get permission() { return permission; }

  static get maxActions() { return maxActions; }

  static requestPermission(callback) {
    return invoke('request_notification_permission')
        .then(function(answer) { permission = String(answer); }, noop)
        .then(function() {
          if (typeof callback === 'function') callback(permission);
          return permission;
        });
  }

  close() {}
};

// ---- Page behaviour -----------------------------------------------------------------------

function whenContentLoaded(run) {
  if (document.readyState !== 'loading') {
    run();
  } else {
    document.addEventListener('DOMContentLoaded', run, {once: true});
  }
}

// An application window, not a site: no selection, callout or text cursor outside fields and
// the texts worth copying. :where() keeps the exceptions weaker than any rule of the app's own.
var chrome = document.createElement('style');
chrome.textContent =
    'html{-webkit-user-select: none; user-select: none; -webkit-touch-callout: none; ' +
    'cursor: default;}\n' +
    ':where(input, textarea, [contenteditable]:not([contenteditable="false"]), pre, code, ' +
    'dd, .thread-sender-address, .thread-email-subject, .mail-code, .note-prose)' +
    '{-webkit-user-select: text; user-select: text; -webkit-touch-callout: default; ' +
    'cursor: auto;}';
function addChrome() { (document.head || document.documentElement).appendChild(chrome); }
if (document.documentElement) {
  addChrome();
} else {
  whenContentLoaded(addChrome);
}

var SCALE_SETTINGS = /\s*,?\s*(?:minimum-scale|maximum-scale|user-scalable)\s*=\s*[^,;]*/gi;
var PINNED_SCALE = ', minimum-scale=1, maximum-scale=1, user-scalable=no';

function pinViewport() {
  var meta = document.querySelector('meta[name="viewport"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.setAttribute('name', 'viewport');
    meta.setAttribute('content', 'width=device-width, initial-scale=1');
    (document.head || document.documentElement).appendChild(meta);
  }
  var content = meta.getAttribute('content') || '';
  meta.setAttribute(
      'content', content.replace(SCALE_SETTINGS, '').replace(/^[\s,]+/, '') + PINNED_SCALE);
}
whenContentLoaded(pinViewport);

var ZOOM_KEYS = ['+', '=', '-', '_', '0'];
function cancel(event) { event.preventDefault(); }
['gesturestart', 'gesturechange', 'gestureend'].forEach(function(
    type) { document.addEventListener(type, cancel, {passive: false}); });
window.addEventListener('wheel', function(event) {
  if (event.ctrlKey) event.preventDefault();
}, {passive: false});
window.addEventListener('keydown', function(event) {
  if ((event.ctrlKey || event.metaKey) && !event.altKey && ZOOM_KEYS.indexOf(event.key) !== -1) {
    event.preventDefault();
  }
}, {capture: true});

var mac = /Mac/i.test(navigator.platform || navigator.userAgent);

function go(step) {
  if (step < 0) {
    window.history.back();
  } else {
    window.history.forward();
  }
}

function sideButton(event) {
  if (event.button === 3) return -1;
  if (event.button === 4) return 1;
  return 0;
}

window.addEventListener('mousedown', function(event) {
  if (sideButton(event)) event.preventDefault();
}, {capture: true});
window.addEventListener('mouseup', function(event) {
  var step = sideButton(event);
  if (!step) return;
  event.preventDefault();
  go(step);
}, {capture: true});

function historyKeyStep(event) {
  if (mac) {
    if (!event.metaKey || event.altKey || event.ctrlKey) return 0;
    return event.key === '[' ? -1 : event.key === ']' ? 1 : 0;
  }
  if (!event.altKey || event.metaKey || event.ctrlKey) return 0;
  return event.key === 'ArrowLeft' ? -1 : event.key === 'ArrowRight' ? 1 : 0;
}

function editing() {
  var focused = document.activeElement;
  return !!focused &&
      (focused.isContentEditable || /^(?:input|textarea|select)$/i.test(focused.tagName));
}

// Bubbling phase, so a page handler that claims the key wins.
window.addEventListener('keydown', function(event) {
  if (event.defaultPrevented || event.shiftKey) return;
  var step = historyKeyStep(event);
  if (!step || editing()) return;
  event.preventDefault();
  go(step);
});

// ---- Service worker notifications ---------------------------------------------------------

if (typeof window.ServiceWorkerRegistration === 'function') {
  window.ServiceWorkerRegistration.prototype.showNotification = function(title, options) {
    new BridgeNotification(title, options);
    return Promise.resolve();
  };
}

// ---- Sent-mail sound ------------------------------------------------------------------------

var SEND = /^\/v1\/workspace\/[^/]+\/send\/?$/;
var realFetch = window.fetch;

window.fetch = function(input, init) {
  var pending = realFetch.apply(this, arguments);
  try {
    var request = typeof Request === 'function' && input instanceof Request ? input : null;
    var method = init && init.method !== undefined ? init.method : request ? request.method : 'GET';
    var url = new URL(request ? request.url : String(input), window.location.href);
    if (String(method).toUpperCase() === 'POST' && url.origin === window.location.origin &&
        SEND.test(url.pathname)) {
      pending.then(function(response) {
        if (response && response.ok) invoke('play_sound', {name: 'sent'}).catch(noop);
      }, noop);
    }
  } catch (e) {
    // Looking at the request must never disturb it.
  }
  return pending;
};

// ---- Phone downloads ------------------------------------------------------------------------

var PIECE = 1048576;

function decodePercent(text) {
  try {
    return decodeURIComponent(text);
  } catch (e) {
    return '';
  }
}

function nameFromDisposition(header) {
  if (!header) return '';
  var extended = /filename\*\s*=\s*UTF-8''([^;]*)/i.exec(header);
  if (extended) {
    var decoded = decodePercent(extended[1].trim()).trim();
    if (decoded) return decoded;
  }
  var plain = /filename\s*=\s*(?:"([^"]*)"|([^;]*))/i.exec(header);
  if (plain) return (plain[1] !== undefined ? plain[1] : plain[2]).trim();
  return '';
}

function nameFromUrl(href) {
  try {
    var url = new URL(href, window.location.href);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
    var segments = url.pathname.split('/');
    return decodePercent(segments[segments.length - 1]);
  } catch (e) {
    return '';
  }
}

function base64Of(bytes) {
  var binary = '';
  for (var at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

function saveDownload(href, named, guessed) {
  var id;
  var response;
  return realFetch.call(window, href, {credentials: 'same-origin'})
      .then(function(answer) {
        response = answer;
        if (!response.ok) throw new Error('download failed with status ' + response.status);
        return response.blob();
      })
      .then(function(blob) {
        var name = named || nameFromDisposition(response.headers.get('content-disposition')) ||
            nameFromUrl(href) || guessed || 'download';
        return invoke('download_begin', {name: name, mime: blob.type || ''})
            .then(function(begun) {
              id = begun;
              return blob.arrayBuffer();
            })
            .then(function(buffer) {
              var bytes = new Uint8Array(buffer);
              var sent = Promise.resolve();
              for (var at = 0; at < bytes.length; at += PIECE) {
                (function(piece) {
                  sent = sent.then(function() {
                    return invoke('download_append', {id: id, base64: base64Of(piece)});
                  });
                })(bytes.subarray(at, at + PIECE));
              }
              return sent;
            });
      })
      .then(function() { return invoke('download_finish', {id: id, ok: true}); })
      .then(
          noop,
          function() { return invoke('download_finish', {id: id, ok: false}).then(noop, noop); });
}

function savable(link) {
  if (!link.hasAttribute('download')) return false;
  try {
    var url = new URL(link.href, window.location.href);
    return url.protocol === 'blob:' || url.protocol === 'data:' ||
        url.origin === window.location.origin;
  } catch (e) {
    return false;
  }
}

function installSaveDownload() {
  Object.defineProperty(window, '__pelmorSaveDownload', {value: saveDownload});
  // Bubbling phase, so a page that handles the click itself keeps it.
  window.addEventListener('click', function(event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link || !savable(link)) return;
    event.preventDefault();
    saveDownload(link.href, link.getAttribute('download'));
  });
  // Apps often save a blob by clicking a link that was never added to the document; such a
  // click reaches no listener of the window.
  var realClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function() {
    if (!this.isConnected && savable(this)) {
      saveDownload(this.href, this.getAttribute('download'));
      return;
    }
    return realClick.apply(this, arguments);
  };
}

if (__IS_ANDROID__ && !window.__pelmorSaveDownload) installSaveDownload();

// ---- Bridge object and events -------------------------------------------------------------

// No prototype, so event names such as "constructor" are ordinary keys.
var listeners = Object.create(null);

window.__pelmorNativeEmit = function(event, payload) {
  var callbacks = listeners[event] ? listeners[event].slice() : [];
  for (var i = 0; i < callbacks.length; i++) {
    try {
      callbacks[i](payload);
    } catch (e) {
      // One broken listener must not starve the others, nor fail the shell's script.
    }
  }
};

function addListener(event, callback) {
  var name = String(event);
  (listeners[name] || (listeners[name] = [])).push(callback);
  if (__IS_MOBILE__ && name === 'push.token') {
    invoke('push_token')
        .then(function(token) {
          if (token && listeners[name] && listeners[name].indexOf(callback) !== -1) callback(token);
        })
        .catch(noop);
  }
  return Promise.resolve({
    remove: function() {
      if (listeners[name]) {
        listeners[name] = listeners[name].filter(function(each) { return each !== callback; });
      }
      return Promise.resolve();
    }
  });
}

function info() { return invoke('native_info'); }

var native = __IS_MOBILE__ ? {
  info: info,
  addListener: addListener,
  incomingPending: function() { return invoke('incoming_pending'); },
  incomingRead: function(request) {
    var r = request || {};
    return invoke(
        'incoming_read', {entryId: r.entryId, id: r.id, offset: r.offset, length: r.length});
  },
  incomingClear: function(
      request) { return invoke('incoming_clear', {entryId: (request || {}).entryId}); },
  pushRegister: function() { return invoke('push_register'); },
  pushUnregister: function() { return invoke('push_unregister'); }
} :
                             {
                               info: info,
                               addListener: addListener,
                               updateState: function() { return invoke('update_state'); },
                               updateRestart: function() { return invoke('update_restart'); }
                             };
Object.freeze(native);
Object.defineProperty(
    window, '__PELMOR_NATIVE__',
    {value: native, writable: false, enumerable: false, configurable: false});

// Comes last so that it replaces any class defined by earlier page scripts.
Object.defineProperty(
    window, 'Notification', {value: BridgeNotification, writable: true, configurable: true});
window.__pelmorNotificationsReady = notificationsReady;
})();
