/*
 * Carries calls from the page to native code and sends answers, events and drops back. The
 * injected script files each call as a promise under a numeric id and posts it as JSON text;
 * `on_message` checks page, key and shape, then passes it to the command table or to a dialog.
 * `send_answer` returns the same id, which settles the promise. Everything bound for the page
 * becomes a short script that `to_page` queues for the main thread. `install_bridge` has to come
 * first, because both directions do nothing while `VIEW` is null.
 */
#include "shell/desktop/bridge.h"

#include "base/text.h"
#include "shell/desktop/dialogs.h"
#include "shell/desktop/main_queue.h"
#include "shell/keys.h"

#include <atomic>
#include <cstring>

namespace shell::desktop {

namespace {

// The one web view; set once on the main thread before the page loads.
WebKitWebView* VIEW = nullptr;

// What `on_message` needs besides the message itself, handed to it as the signal's user data: the
// host for commands, the key each message must match, and the parent window for dialogs.
struct Channel {
  Host host;
  std::string key;
  GtkWindow* parent = nullptr;
};

// The two @...@ marks stand without quotes because `bridge_script` fills in complete string
// literals. An id leaves `pending` before its promise settles, so a second answer to it is
// ignored. Each handler is wrapped in a new closure: registering one twice makes two entries, and
// each remover deletes its own. Delivery loops over a copy of the set, so handlers may unsubscribe
// while being called, and one that throws does not stop the rest. `assetUrl` encodes between
// slashes: "/a b/c.mp4" becomes "/a%20b/c.mp4".
constexpr std::string_view script_template = R"JS((() => {
  "use strict";
  if (window.kelvane) return;
  const channel = window.webkit.messageHandlers.kelvane;
  const KEY = @KEY@;
  const ASSET_BASE = @ASSET_BASE@;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  const dropHandlers = new Set();
  const text = (e) => (e && e.message) ? String(e.message) : String(e);
  function post(message) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify(Object.assign({ key: KEY, id }, message)));
      } catch (e) {
        pending.delete(id);
        reject(text(e));
      }
    });
  }
  function deliver(handler, value) {
    try { handler(value); } catch (e) { console.error(e); }
  }
  const kelvane = {
    invoke(cmd, args = {}) {
      return post({ cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      const entry = (e) => handler(e);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      return Promise.resolve(() => { listeners.get(name).delete(entry); });
    },
    assetUrl(path) {
      return ASSET_BASE + String(path).split("/").map(encodeURIComponent).join("/");
    },
    dialog: {
      open(options = {}) { return post({ dialog: "open", args: options || {} }); },
      ask(message, options = {}) {
        return post({ dialog: "ask", args: Object.assign({}, options || {}, { message: String(message) }) });
      },
      message(message, options = {}) {
        return post({ dialog: "message", args: Object.assign({}, options || {}, { message: String(message) }) })
          .then(() => undefined);
      },
    },
    onDragDrop(handler) {
      const entry = (e) => handler(e);
      dropHandlers.add(entry);
      return () => { dropHandlers.delete(entry); };
    },
    __answer(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    __event(event, payload) {
      const set = listeners.get(event);
      if (set) for (const handler of [...set]) deliver(handler, { event, payload });
    },
    __drag(type, paths) {
      for (const handler of [...dropHandlers]) deliver(handler, { type, paths });
    },
  };
  Object.defineProperty(window, "kelvane", { value: kelvane, enumerable: true });
})();
)JS";

// Replaces the first occurrence only, which is enough as each mark appears once in the template.
// Text without the mark comes back unchanged.
std::string replace(std::string s, std::string_view from, const std::string& to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Main thread only. The address is tested here rather than when the script was queued, because the
// view may have moved to another page in between; the script is then dropped.
void evaluate(std::string script) {
  if (VIEW == nullptr || !is_app_page(webkit_web_view_get_uri(VIEW))) return;
  // The null world name selects the page's own script world, where `window.kelvane` lives. No
  // callback is given, so the script's result and errors are discarded.
  webkit_web_view_evaluate_javascript(VIEW, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Queued, so answers and events reach the page in the order they were sent.
void to_page(std::string script) {
  // `mutable` is needed because captures are otherwise const and the string could not be moved
  // out.
  run_on_main([script = std::move(script)]() mutable { evaluate(std::move(script)); });
}

void send_answer(std::int64_t id, const Result<json::Value>& answer) {
  // A failure travels as its plain text, which becomes the promise's rejection value. For id 7 a
  // null success is sent as kelvane.__answer(7,true,null).
  const json::Value value = answer ? *answer : json::Value(answer.error());
  to_page("kelvane.__answer(" + std::to_string(id) + "," + (answer ? "true" : "false") + "," + json::dump(value) +
          ")");
}

void handle_dialog(const Channel& channel, std::int64_t id, const std::string& kind,
                   const strict_json::Node& args) {
  // Captures only the id, by value, so a dialog may call it after this function and the message
  // are gone.
  auto answer = [id](json::Value v) { send_answer(id, Result<json::Value>(std::move(v))); };
  if (kind == "open")
    open_dialog(channel.parent, args, answer);
  else if (kind == "ask")
    ask_dialog(channel.parent, args, [answer](bool ok) { answer(json::Value(ok)); });
  else if (kind == "message")
    message_dialog(channel.parent, args, [answer] { answer(json::Value(nullptr)); });
  else
    send_answer(id, fail("Unknown dialog " + kind));
}

// A member of the message, or nothing when it is absent, repeated or of
// another kind.
const strict_json::Node* member(const strict_json::Node& message, std::string_view key,
                                strict_json::Node::Kind kind) {
  // Two different cases become null here: a failed lookup, as for a repeated member, and a null
  // pointer for an absent one. `on_message` looks up "args" itself because it must tell them
  // apart.
  auto found = strict_json::find_member(message, key);
  if (!found || *found == nullptr || (*found)->kind != kind) return nullptr;
  return *found;
}

// One message from the page: {key, id, cmd, args} or {key, id, dialog, args}.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  using Kind = strict_json::Node::Kind;
  const auto* channel = static_cast<const Channel*>(data);
  // Only the app's own page reaches the command table.
  if (VIEW == nullptr || !is_app_page(webkit_web_view_get_uri(VIEW))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The script posts JSON text, so an object posted directly is ignored.
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  auto message = strict_json::parse(raw);
  // `jsc_value_to_string` returns a copy that the caller must free, while `value` is borrowed from
  // `result` and is not released here.
  g_free(raw);
  if (!message || message->kind != Kind::object) return;
  const auto* key = member(*message, "key", Kind::string);
  const auto* id = member(*message, "id", Kind::unsigned_integer);
  // A message with a wrong key or no usable id is dropped without an answer.
  if (key == nullptr || key->string != channel->key || id == nullptr) return;
  // The script counts ids up from 1, so the change to a signed type keeps their value.
  const auto call_id = static_cast<std::int64_t>(id->unsigned_integer);
  // Static, so that the reference handed on below stays valid; it is built once, on first use.
  static const strict_json::Node no_args = [] {
    strict_json::Node n;
    n.kind = Kind::object;
    return n;
  }();
  // A failed lookup drops the message, but absent arguments count as an empty object, so a command
  // without parameters needs no "args".
  auto given = strict_json::find_member(*message, "args");
  if (!given) return;
  const strict_json::Node* args = *given != nullptr ? *given : &no_args;
  // Checked before "cmd", so a message that carries both is treated as a dialog.
  if (const auto* dialog = member(*message, "dialog", Kind::string)) {
    handle_dialog(*channel, call_id, dialog->string, *args);
    return;
  }
  const auto* cmd = member(*message, "cmd", Kind::string);
  if (cmd == nullptr) return;
  // The callback may run later on a worker thread. It holds only the id, and `send_answer` goes
  // through the main-thread queue.
  dispatch(channel->host, cmd->string, *args, [call_id](Result<json::Value> answer) { send_answer(call_id, answer); });
}

}  // namespace

// Prefix test: `substr` stops at the end of a shorter address, which then compares unequal. A null
// address, as before anything is loaded, is not the app's page.
bool is_app_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).substr(0, keys::page_origin.size()) == keys::page_origin;
}

std::string bridge_script(std::string_view key, std::string_view asset_base) {
  std::string script(script_template);
  // `json::dump` adds the quotes and escapes, so abc is inserted as "abc" and a quote inside the
  // value cannot end the literal.
  script = replace(script, "@KEY@", json::dump(json::Value(std::string(key))));
  return replace(script, "@ASSET_BASE@", json::dump(json::Value(std::string(asset_base))));
}

void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, const Host& host, std::string key,
                    GtkWindow* parent) {
  // Events sent before this point are dropped when their script is evaluated, since `evaluate`
  // finds no view.
  VIEW = view;
  auto* channel = new Channel{host, std::move(key), parent};  // lives as long as the view
  // Connected before the handler is registered, so no message arrives without a receiver. The name
  // after the colons must equal the registered one and the script's `messageHandlers` entry.
  g_signal_connect(content, "script-message-received::kelvane", G_CALLBACK(on_message), channel);
  webkit_user_content_manager_register_script_message_handler(content, "kelvane");
}

void send_event(std::string_view event, const json::Value& payload) {
  // The name is dumped as JSON too, for its quotes and escapes: event done with payload 3 gives
  // kelvane.__event("done",3).
  to_page("kelvane.__event(" + json::dump(json::Value(std::string(event))) + "," + json::dump(payload) + ")");
}

void send_drag(std::string_view type, const std::vector<std::string>& paths) {
  json::Value list = json::Value::array();
  for (const auto& p : paths) list.push_back(text::utf8_lossy(p));
  to_page("kelvane.__drag(" + json::dump(json::Value(std::string(type))) + "," + json::dump(list) + ")");
}

}  // namespace shell::desktop
