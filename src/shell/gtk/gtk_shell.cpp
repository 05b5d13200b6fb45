/*
 * Runs a GTK window with a web view whose pages come from embedded assets, and carries calls from
 * the page to C++ and events back to it. A page call enters through on_page_call, goes to the
 * shell's own calls or an installed handler, and is answered through a PendingReply on the main
 * loop. GtkShell forwards to Impl, which holds the GTK and WebKit objects; on_main and post bring
 * work from other threads to the loop. Construct the shell on the main loop's thread, install the
 * handlers, call create_main_window, then run_loop.
 */
#include "shell/gtk/gtk_shell.hpp"

#include "core/log.hpp"
#include "core/product.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "shell/autostart_entry.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/injected_scripts.hpp"
#include "shell/page_call.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <thread>

namespace qbh::shell::gtk {

namespace {

constexpr auto kTarget = log::targets::kLib;
// Must equal the detail after "::" in the script-message signal that create_main_window connects,
// or no message reaches on_page_call.
constexpr const char* kBridgeChannel = "qbh";
// WebKit reads this as a null-terminated list of URL patterns; the scripts are injected only into
// pages that match.
constexpr const char* kAllowedPages[] = {"qbh://localhost/*", nullptr};
// A window request from a task waits this long for the main loop before it gives up.
constexpr std::chrono::seconds kMainLoopAnswerLimit{5};

bool is_own_page(std::string_view uri) { return uri.rfind(std::string(kAssetOrigin) + "/", 0) == 0; }

bool is_external_link(std::string_view uri) {
  for (const char* prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.size() >= std::string_view(prefix).size() &&
        g_ascii_strncasecmp(uri.data(), prefix, std::string_view(prefix).size()) == 0)
      return true;
  }
  return false;
}

// Where the pointer is now, on the screen: where a drag the page asked for starts.
std::optional<std::pair<int, int>> pointer_position(GtkWidget* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::pair(x, y);
}

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty text, so callers have one case to handle: an empty url or direction is then refused like
// an unknown one.
std::string text_member(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string bridge_reply_text(const Result<Json>& result) {
  Json reply = Json::object();
  if (result) {
    reply["ok"] = *result;
  } else {
    reply["err"] = result.error();
  }
  // Invalid UTF-8 in a value is replaced rather than thrown on, so a bad string still yields a
  // reply. A null success becomes {"ok":null}.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The match is exact: "NorthWest" gives its edge, "northwest" and the empty text give nullopt. The
// edge is returned as an int, which keeps GDK types out of the header; run_shell_call casts it
// back.
std::optional<int> resize_edge(std::string_view direction) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (const auto& [name, edge] : kEdges) {
    if (name == direction) return static_cast<int>(edge);
  }
  return std::nullopt;
}

// One pending answer to the page: the reply object and the script context it belongs to. Both are
// GObjects of the main loop, so they are answered and released there.
struct PendingReply {
  // Both pointers are set until answer() clears them; a null reply is the sign that the page has
  // its answer.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  // Takes its own references, because the signal handler that passed these objects in returns
  // before a late answer is given.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The last shared_ptr to this object may be dropped on any thread, for example when a handler
  // discards its reply function, so nothing is released here directly.
  ~PendingReply() {
    if (reply == nullptr) return;
    // Never answered (a dropped call): release on the main loop all the same.
    auto* stale_reply = reply;
    // The idle callback runs after this object is gone, so it gets copies of the pointers and
    // takes over their references.
    auto* stale_context = context;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_return_error_message(pair->first, "the call was dropped");
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitScriptMessageReply*, JSCContext*>(stale_reply, stale_context), nullptr);
  }

  // Call at most once and on the main loop: it gives up both references and clears the pointers,
  // which leaves the destructor nothing to do. The JSON text escapes control characters, so
  // c_str() cannot cut it short at an embedded null.
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

// The state behind GtkShell. The widget pointers and the exit code are written on the main loop,
// and other threads reach the window through post or on_main.
struct GtkShell::Impl {
  Impl(GtkShell& owner, const PageContent& page, GtkShellOptions opts)
      : self(owner), context(page), options(opts), main_thread(std::this_thread::get_id()) {}

  GtkShell& self;
  // Held by reference, not copied: the page content must outlive the shell, since assets are
  // looked up in it for each request.
  const PageContent& context;
  GtkShellOptions options;
  // The thread that constructs the shell is taken to be the main loop's; on_main compares against
  // it to decide whether it may run a request directly.
  std::thread::id main_thread;
  GtkShell::CommandHandler command_handler;
  std::function<bool(WindowEvent)> window_handler;
  GtkShell::CallHandler call_handler;
  // Null before create_main_window and again once the window is destroyed, so code that runs later
  // has to test it.
  GtkWidget* window = nullptr;
  // Owned by the window it is placed in, and cleared together with it. The web context and content
  // manager below are references of our own, released in ~GtkShell.
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  StoreCollection stores;
  int exit_code = 0;
  std::unique_ptr<GtkTray> tray;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs the task at once on a thread that owns the default main context; while the loop runs on
  // another thread, the task is queued for it. The function is moved to the heap and deleted by
  // the notify callback after its single run.
  static void post(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // One request on the main window, on the main loop.
  Result<void> window_request(std::string_view label, void (*action)(GtkWidget*)) {
    // The label is checked before going to the main loop, so a wrong one fails without waiting.
    if (label != kMainWindow) return make_error("no window labelled {}", label);
    return on_main([this, action]() -> Result<void> {
      if (window == nullptr) return make_error("the main window is gone");
      action(window);
      return success();
    });
  }

  // Runs a window request on the main loop and waits (bounded) for its answer.
  Result<void> on_main(std::function<Result<void>()> request) {
    // On the main thread the request has to run directly: waiting there for a posted task would
    // block the loop that is to run it.
    if (on_main_thread()) return request();
    // The promise is shared with the task because the caller may give up first; a request that
    // runs after the limit still has a promise to fulfil. An error for lateness therefore does not
    // mean that the request was cancelled.
    auto settled = std::make_shared<std::promise<Result<void>>>();
    auto answer = settled->get_future();
    post([settled, request = std::move(request)] { settled->set_value(request()); });
    if (answer.wait_for(kMainLoopAnswerLimit) != std::future_status::ready) {
      return make_error("the window did not answer in time");
    }
    return answer.get();
  }

  // The script is copied into the task, as the caller may have returned by the time it runs.
  // Without a view the script is dropped silently, and no callback is given, so the outcome of the
  // evaluation is not reported.
  void deliver(const std::string& script) {
    post([this, script] {
      if (view == nullptr) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  // ---- the page's calls ----

  void answer_call(const std::shared_ptr<PendingReply>& pending, const Result<Json>& result) {
    std::string text = bridge_reply_text(result);
    post([pending, text = std::move(text)] { pending->answer(text); });
  }

  void on_page_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Made before any check, so that each refusal below has something to answer with.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The address is that of the page the view shows now; a view that is gone or has no address is
    // refused like a foreign page.
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr || !is_own_page(uri)) {
      log::warn(kTarget, "Refused a command call from a page outside the application: {}", uri ? uri : "(none)");
      answer_call(pending, make_error("Command calls are only answered for the application's own pages"));
      return;
    }
    // The bridge script posts JSON text. Anything else a page might post (a deep object, say) is
    // refused before it is turned into text.
    if (!jsc_value_is_string(message)) {
      answer_call(pending, make_error("malformed command call: not JSON text"));
      return;
    }
    // Taken as bytes with a length, so a null character inside the text does not end it early. The
    // data belongs to the bytes object, which is released only after read_page_call has returned.
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr);
    auto call = shell::read_page_call(std::string_view(data != nullptr ? data : "", data != nullptr ? size : 0));
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (!call) {
      answer_call(pending, std::move(call).take_error());
      return;
    }
    const std::string& name = call->name;
    const Json& args = call->args;
    // Handlers may keep this function and call it later. Each copy shares the PendingReply; if the
    // last one goes without being called, the page gets "the call was dropped".
    auto reply_fn = [this, pending](Result<Json> result) { answer_call(pending, result); };
    if (name.rfind("plugin:", 0) == 0) {
      // The shell's own names are tried first, so an installed call handler cannot replace one the
      // shell answered. A handler that returns false must not have used its reply, because the
      // "not found" answer is sent here.
      if (auto answered = run_shell_call(name, args)) {
        reply_fn(std::move(*answered));
      } else if (!call_handler || !call_handler(name, args, reply_fn)) {
        reply_fn(make_error("Command {} not found", name));
      }
      return;
    }
    if (!command_handler) {
      reply_fn(make_error("the command layer is not ready"));
      return;
    }
    command_handler(name, args, std::move(reply_fn));
  }

  // The shell's own calls: links, dialogs, the undecorated window's controls, exit and relaunch.
  std::optional<Result<Json>> run_shell_call(const std::string& name, const Json& args) {
    if (name == "plugin:shell|open") {
      const std::string url = text_member(args, "url");
      // Only web, mail and telephone links are passed to the desktop; "file:" or a missing url is
      // refused.
      if (!is_external_link(url)) return make_error("Refused to open {}", url);
      auto opened = platform::open_with_default_handler(url);
      if (!opened) return std::move(opened).take_error();
      return Json(nullptr);
    }
    if (name == "plugin:dialog|message" || name == "plugin:dialog|confirm") {
      const bool question = name == "plugin:dialog|confirm";
      // The page's message is passed as an argument to "%s", so a percent sign in it is shown as
      // text and not read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(window != nullptr ? GTK_WINDOW(window) : nullptr, GTK_DIALOG_MODAL,
                                                 question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                 question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                 text_member(args, "message").c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), context.main_window.title.c_str());
      // Runs a nested main loop until the dialog is closed, so posted tasks and further page calls
      // can be handled in the meantime. Closing the dialog without a button is not GTK_RESPONSE_OK
      // and so counts as false for a question.
      const int response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      if (question) return Json(response == GTK_RESPONSE_OK);
      return Json(nullptr);
    }
    // With the window gone, these names fall through to the end and are reported as not
    // recognised.
    if (window != nullptr) {
      if (name == "plugin:window|minimize") {
        gtk_window_iconify(GTK_WINDOW(window));
        return Json(nullptr);
      }
      if (name == "plugin:window|toggle_maximize") {
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
          gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
          gtk_window_maximize(GTK_WINDOW(window));
        }
        return Json(nullptr);
      }
      if (name == "plugin:window|close") {
        // Goes through the "delete-event" handler like a click on a close button, so the window
        // event handler can still refuse it.
        gtk_window_close(GTK_WINDOW(window));
        return Json(nullptr);
      }
      if (name == "plugin:window|start_dragging") {
        const auto at = pointer_position(window);
        if (!at) return make_error("no pointer to drag with");
        // The call comes from a script and carries no GDK event, so the button is given as the
        // primary one, the position is read from the pointer, and the time is GDK_CURRENT_TIME.
        gtk_window_begin_move_drag(GTK_WINDOW(window), 1, at->first, at->second, GDK_CURRENT_TIME);
        return Json(nullptr);
      }
      // The undecorated window's edges are the page's: it starts the resize as it starts a move.
      if (name == "plugin:window|start_resize_dragging") {
        const std::string direction = text_member(args, "direction");
        const auto edge = resize_edge(direction);
        if (!edge) return make_error("unknown resize direction \"{}\"", direction);
        const auto at = pointer_position(window);
        if (!at) return make_error("no pointer to drag with");
        gtk_window_begin_resize_drag(GTK_WINDOW(window), static_cast<GdkWindowEdge>(*edge), 1, at->first, at->second,
                                     GDK_CURRENT_TIME);
        return Json(nullptr);
      }
    }
    if (name == "plugin:process|exit") {
      int code = 0;
      // A missing code, or one that is not an integer, leaves 0: {"code": 3} exits with 3,
      // {"code": "3"} with 0.
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
      // This ends the loop but does not stop the code here, so the page call still returns
      // normally and its reply is sent.
      self.exit(code);
      return Json(nullptr);
    }
    if (name == "plugin:process|restart") {
      auto exe = platform::current_exe();
      if (!exe) return std::move(exe).take_error();
      platform::SpawnOptions spawn;
      // Only the executable's path is passed on, so a relaunched application starts without
      // arguments such as "--minimized".
      spawn.argv = {exe->string()};
      spawn.stdout_mode = platform::Stdio::inherit;
      spawn.stderr_mode = platform::Stdio::inherit;
      auto child = platform::Child::spawn(spawn);
      // The exit below is reached only after the new process has started; if that fails, this one
      // keeps running and the page gets the error.
      if (!child) return std::move(child).take_error();
      child->detach();
      self.exit(0);
      return Json(nullptr);
    }
    return std::nullopt;
  }

  // ---- navigation ----

  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning FALSE leaves other decisions, such as those on responses, to WebKit's default.
    // TRUE below means that the decision has been made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    // Only a navigation within the view may load an own page. A request for a new window is
    // ignored even for an own page, and then logged as blocked.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_page(uri) || uri == "about:blank")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // The window never leaves the application's pages; web links go to the default browser.
    if (is_external_link(uri)) {
      (void)platform::open_with_default_handler(uri);
    } else {
      log::warn(kTarget, "Blocked navigation to {}", uri);
    }
    return TRUE;
  }

  // ---- embedded assets ----

  void on_asset_request(WebKitURISchemeRequest* request) {
    const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    const EmbeddedAsset* asset = nullptr;
    // The bare origin is tested separately because is_own_page requires the slash.
    if (is_own_page(uri) || uri == kAssetOrigin) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      asset = context.find_asset(path != nullptr ? path : "");
    }
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads the embedded bytes in place and has no function to free them, so they must
    // stay valid until WebKit has read the response.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    std::string mime(asset->mime);
    // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
    if (mime.rfind("text/", 0) == 0 || mime == "application/json") mime += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", context.content_security_policy.c_str());
    // With "nosniff" the browser does not guess a type from the content, so a wrong type in the
    // asset table can keep a script or style sheet from loading.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The response takes ownership of the headers, so they are not released here, unlike the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- the window ----

  Result<void> create_main_window();
  // Needs the content manager to exist. Scripts run at document start, before the page's own, and
  // in the top frame only, so an embedded frame does not get them. The manager keeps its own
  // reference.
  void add_script(const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllowedPages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
};

// Call once, on the main loop's thread. The order matters: scheme, scripts and signal handlers are
// in place before the page is loaded at the end, as that load already uses them.
Result<void> GtkShell::Impl::create_main_window() {
  const auto& declared = context.main_window;
  auto data_dir = platform::app_data_dir();
  // Checked before any GTK or WebKit object is made, so a failure here leaves nothing to undo.
  if (!data_dir) return std::move(data_dir).take_error();

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* website_data = webkit_website_data_manager_new(
      "base-data-directory", (*data_dir / "webview").c_str(), "base-cache-directory", (*data_dir / "webview-cache").c_str(),
      nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(website_data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(website_data);

  webkit_web_context_register_uri_scheme(
      web_context, kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->on_asset_request(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // A secure scheme lets the pages count as a secure context, which some web APIs demand; the CORS
  // registration lets requests to the scheme follow the cross-origin rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, product::kName);
                       webkit_application_info_set_version(info, 1, 1, 14);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) -> WebKitWebView* {
                                          // The session is handed the existing view instead of a
                                          // new one. The pointer is read when the session asks,
                                          // because the view does not exist yet when this handler
                                          // is connected.
                                          return static_cast<Impl*>(owner)->view;
                                        }),
                                        data);
                     }),
                     this);
  }

  content = webkit_user_content_manager_new();
  add_script(kBridgeScript);
  add_script(kShellOpenScript);
  add_script(kDialogScript);
  add_script(kPreventDefaultScript);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::qbh",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->on_page_call(message, reply);
                     // TRUE tells WebKit that the message is taken care of; the answer itself may
                     // follow later through the reference in PendingReply.
                     return TRUE;
                   }),
                   this);

  // Context, content manager and automation flag can only be given at construction, so the view is
  // created after them.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // The page's background from the first frame, not the toolkit's light one until the page paints.
  GdkRGBA background{};
  // If the declared colour cannot be parsed, both the view and the window keep their default
  // background.
  const bool has_background = gdk_rgba_parse(&background, declared.background_color.c_str()) != FALSE;
  if (has_background) webkit_web_view_set_background_color(view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // GPU compositing and vertical sync stay off, as the shell has always run the web view.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->on_decide_policy(decision, type);
                   }),
                   this);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), declared.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), declared.width, declared.height);
  GdkGeometry hints{};
  hints.min_width = declared.min_width;
  hints.min_height = declared.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (declared.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), declared.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), declared.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), declared.closable ? TRUE : FALSE);
  // The container takes over the view's floating reference, so from here on the view lives and
  // dies with the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (has_background) {
    GtkCssProvider* css = gtk_css_provider_new();
    // Doubled braces are fmt's escape for single ones: "#202020" gives "window { background-color:
    // #202020; }".
    const std::string rule = fmt::format("window {{ background-color: {}; }}", declared.background_color);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  // Started at login: shown, but the user's focus stays where it is.
  if (options.start_unfocused) gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     // GTK reads the result the other way round from the handler: TRUE stops the
                     // close, so the handler's true becomes FALSE. Without a handler the window
                     // closes.
                     const bool allow = !impl->window_handler || impl->window_handler(WindowEvent::close_requested);
                     return allow ? FALSE : TRUE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     // Cleared before the handler is told, so that a handler asking has_window
                     // already gets false and a posted script finds no view.
                     impl->window = nullptr;
                     impl->view = nullptr;
                     if (impl->window_handler) impl->window_handler(WindowEvent::destroyed);
                     // The application ends with its last window.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);

  const std::string page = std::string(kAssetOrigin) + "/" + declared.url;
  webkit_web_view_load_uri(view, page.c_str());
  if (declared.visible) gtk_widget_show_all(window);
  return success();
}

namespace {

// Returns a reference the caller must release, or null if the bytes are not a complete PNG.
// Closing the loader is part of the check, since an image that was cut short may be noticed only
// then.
GdkPixbuf* decode_png(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the picture, so it needs a reference of its own to outlast the loader.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

Result<void> GtkShell::create_tray(const std::vector<TrayMenuItem>& items, TrayHandlers handlers) {
  return impl_->on_main([this, &items, &handlers]() -> Result<void> {
    Impl& impl = *impl_;
    const EmbeddedAsset* image = impl.context.find_asset(kTrayIconAsset);
    // Decoded only to prove that the icon is usable; the picture is dropped and GtkTray receives
    // the raw bytes. A missing or unreadable icon ends the process, whereas the later failures are
    // returned as errors.
    GdkPixbuf* pixbuf = image != nullptr ? decode_png(image->bytes) : nullptr;
    if (pixbuf == nullptr) {
      fmt::print(stderr, "{}\n", kTrayIconFailure);
      std::abort();
    }
    g_object_unref(pixbuf);
    auto runtime = platform::runtime_dir();
    if (!runtime) return std::move(runtime).take_error();
    auto tray = GtkTray::create(items, std::move(handlers), image->bytes, *runtime / platform::kAppIdentifier);
    if (!tray) return std::move(tray).take_error();
    impl.tray = std::move(*tray);
    return success();
  });
}

// False until create_tray has succeeded, and afterwards whatever the tray reports.
bool GtkShell::tray_shown() { return impl_->tray != nullptr && impl_->tray->shown(); }

// Creates no window or web view yet, but records the current thread as the main loop's.
GtkShell::GtkShell(const PageContent& content, GtkShellOptions options)
    : impl_(std::make_unique<Impl>(*this, content, options)) {}

// The tray goes first, then the window, whose "destroy" handler still uses Impl and may call the
// window event handler. The content manager and web context are released after the view that uses
// them.
GtkShell::~GtkShell() {
  impl_->tray.reset();
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

// The handlers are stored without a lock and read on the main loop, so set them before it runs or
// from its own thread.
void GtkShell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkShell::set_window_event_handler(std::function<bool(WindowEvent)> handler) { impl_->window_handler = std::move(handler); }
void GtkShell::post(std::function<void()> task) { Impl::post(std::move(task)); }
void GtkShell::set_call_handler(CallHandler handler) { impl_->call_handler = std::move(handler); }
Result<void> GtkShell::create_main_window() { return impl_->create_main_window(); }

// The code stays 0 when the loop ends because the window was destroyed and exit() was not called.
int GtkShell::run_loop() {
  gtk_main();
  return impl_->exit_code;
}

Result<void> GtkShell::emit(std::string_view event, const Json& payload) {
  // The name is written as a JSON string, so quotes in it are escaped: "tick" with {"n":1} gives
  // emit("tick", {"n":1}). The && makes the script do nothing on a page without the bridge object.
  // Success means that the script was handed over, not that the page received it.
  impl_->deliver(fmt::format("window.__QBH__ && window.__QBH__.emit({}, {});", Json(std::string(event)).dump(),
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
  return success();
}

Result<void> GtkShell::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  if (window != kMainWindow) return make_error("no window labelled {}", window);
  return emit(event, payload);
}

bool GtkShell::has_window(std::string_view window) {
  // There is a single window, so another label is answered without asking the main loop.
  if (window != kMainWindow) return false;
  bool present = false;
  (void)impl_->on_main([&] {
    present = impl_->window != nullptr;
    return success();
  });
  return present;
}

Result<void> GtkShell::show_window(std::string_view window) { return impl_->window_request(window, gtk_widget_show); }

Result<void> GtkShell::hide_window(std::string_view window) { return impl_->window_request(window, gtk_widget_hide); }

Result<void> GtkShell::minimize_window(std::string_view window) {
  // A lambda without captures converts to the plain function pointer that window_request takes.
  return impl_->window_request(window, [](GtkWidget* main) { gtk_window_iconify(GTK_WINDOW(main)); });
}

Result<void> GtkShell::focus_window(std::string_view window) {
  // Presenting also shows a hidden window and restores a minimized one, so no separate show is
  // needed.
  return impl_->window_request(window, [](GtkWidget* main) { gtk_window_present(GTK_WINDOW(main)); });
}

Result<std::filesystem::path> GtkShell::app_data_dir() { return platform::app_data_dir(); }

Result<std::shared_ptr<KeyValueStore>> GtkShell::open_store(std::string_view name) {
  // Stores live under the application's data directory and are opened through the one collection
  // kept in Impl.
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).take_error();
  return impl_->stores.open(*dir, name);
}

Result<void> GtkShell::set_autostart(bool enabled) { return set_application_autostart(enabled); }

// The code is set in the same task that quits, so run_loop reads it after the loop ends. The
// window event handler is not asked for permission, and the window stays until ~GtkShell destroys
// it. From another thread this returns before the loop has ended.
void GtkShell::exit(int code) {
  Impl::post([this, code] {
    impl_->exit_code = code;
    gtk_main_quit();
  });
}

}  // namespace qbh::shell::gtk
