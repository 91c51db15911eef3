/*
 * Builds the bridge script that is run in the web view before any page script: one fixed
 * JavaScript text whose only variable part, the COVERED mark, becomes the literal true or false.
 * The script wraps the vand message channel in invoke (a JSON message, answered by an {ok, value |
 * error} envelope) and listen, whose handlers the native side reaches through _event. It also
 * turns drags and double-clicks on data-window-drag elements into shell messages and reports
 * "painted" two animation frames after the page's "vand:drawn" event. Everything is published as a
 * frozen, non-configurable window.__VAND__. bridge_script_hashes digests both variants of the same
 * text.
 */
#include "platform/webview/bridge_script.h"

#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"
#include "platform/webview/webview.h"

namespace zv::webview {

namespace {

// The channel object and the JSON functions are taken before any page script runs, so a page that replaces
// them later cannot read or forge what the bridge sends. Every answer is an envelope {ok, value | error};
// a rejection carries the error text itself, so the page's String(err) is that text.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vand;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var listeners = new Map();

  function settle(answer) {
    var envelope = parse(answer);
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }
  function fail(err) {
    throw typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err);
  }

  function invoke(cmd, args) {
    var text;
    try {
      var message = { cmd: cmd };
      if (args instanceof ArrayBuffer) {
        message.raw = Array.from(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else if (args !== undefined) {
        message.args = args;
      }
      text = stringify(message);
    } catch (err) {
      return Promise.reject(String(err));
    }
    return post(text).then(settle, fail);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var name = String(event);
    var set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    var entry = { handler: handler };
    set.add(entry);
    return Promise.resolve(function unlisten() { set.delete(entry); });
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    set.forEach(function (entry) {
      try {
        entry.handler({ event: event, payload: payload });
      } catch (err) {
        console.error(err);
      }
    });
  }

  // A move asked for on the press would begin after a quick tap had already ended and then follow the
  // pointer until the next click: it is asked for only once the pointer moves with the button still held.
  var pressedAt = null;
  document.addEventListener('mousedown', function (e) {
    var target = e.target;
    pressedAt = null;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-window-drag')) return;
    e.preventDefault();
    if (e.detail === 2) {
      post(stringify({ shell: 'toggle_maximize' })).catch(function () {});
      return;
    }
    pressedAt = { x: e.screenX, y: e.screenY };
  }, true);
  document.addEventListener('mousemove', function (e) {
    if (!pressedAt) return;
    if (!(e.buttons & 1)) {
      pressedAt = null;
      return;
    }
    if (e.screenX === pressedAt.x && e.screenY === pressedAt.y) return;
    pressedAt = null;
    post(stringify({ shell: 'start_dragging' })).catch(function () {});
  }, true);
  document.addEventListener('mouseup', function (e) {
    if (e.button === 0) pressedAt = null;
  }, true);

  // The window shows a picture of the page over it until the page has drawn itself whole: the page says so
  // with a "vand:drawn" event once that frame is painted (a page that never says it is shown anyway, a
  // little after it has loaded). The document's load comes earlier, before the page has drawn what its
  // first answers brought, and taking the picture away then showed a frame or two of a half-drawn room.
  window.addEventListener('vand:drawn', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        post(stringify({ shell: 'painted' })).catch(function () {});
      });
    });
  }, { once: true });

  Object.defineProperty(window, '__VAND__', {
    value: Object.freeze({ invoke: invoke, listen: listen, _event: deliver, covered: COVERED }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)js";

}  // namespace

// The result is the page's window.__VAND__.covered: "true" or "false" stands where COVERED was, so
// the script has exactly two variants.
std::string bridge_script(bool covered) {
  static constexpr std::string_view kMark = "COVERED";
  std::string script(kScript);
  // Only the first COVERED is replaced; in kScript it appears once, as the value of covered,
  // because the lowercase property name "covered" does not match the case-sensitive search.
  script.replace(script.find(kMark), kMark.size(), covered ? "true" : "false");
  return script;
}

// Returns one hash per variant, first for covered = false, then for true. A digest matches only
// the exact bytes hashed, so each hash is taken over bridge_script's own output, never over
// kScript with its mark.
std::vector<std::string> bridge_script_hashes() {
  std::vector<std::string> out;
  for (bool covered : {false, true}) {
    const std::string script = bridge_script(covered);
    const base::Sha256Digest digest = base::sha256(script);
    // Each entry reads 'sha256-<base64 of the 32-byte digest>', quotes included, which is the
    // hash-source form used in a Content Security Policy.
    out.push_back("'sha256-" + base::base64_encode(digest) + "'");
  }
  return out;
}

}  // namespace zv::webview
