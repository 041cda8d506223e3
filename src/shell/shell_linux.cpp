// The window shell on Linux: GTK 3 windows holding WebKitGTK 4.1 web views.
//
// The page is served from the asset table on the custom scheme nurv://, registered as secure so
// the page gets a secure context. `window.__NURV__.invoke` is a user script injected at document
// start into our own pages only; it posts each call to a script-message handler with reply and
// gets back one JSON text, {"ok":true,"value":...} or {"ok":false,"value":...}.
//
// When a window's web process ends (it crashed or was killed) the window loads its start page
// again after a short pause, as PageRecovery allows; past its bound the web view gives way to a
// plain text saying the page is lost, and the window, the tray and the worker go on. WebKit never
// ends the web process for its memory use here: the memory settings below leave WebKit's kill
// threshold at 0, which turns that off. Answers to calls from the lost document go to its dead
// process, where WebKit drops them. A web process that dies in its first moments, before it has
// told WebKit its process id, is not recovered: WebKitGTK itself then ends the whole program.

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "assets/assets.hpp"
#include "shell/app_linux.hpp"
#include "shell/download_folder.hpp"
#include "shell/page_address.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_recovery.hpp"

namespace nurv::shell {
namespace {

constexpr char kScheme[] = "nurv";
constexpr char kPagePrefix[] = "nurv://localhost/";
constexpr char kHandlerName[] = "nurv";

// How often WebKit measures the web process's memory. Its default, every 30 s, reads the whole
// of /proc/self/smaps, a large part of what the idle window costs; our one small page
// does not need it checked more often than every five minutes. The other memory settings keep
// WebKit's defaults, so the kill threshold stays 0: a web process is never ended for its memory.
constexpr double kMemoryCheckSeconds = 300;

#ifdef NURV_SHELL_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

// The invoke entry point's channel: a script-message handler with reply, answered with one JSON
// text.
constexpr char kInvokeTransport[] =
    "((handler) => (cmd, args) => handler.postMessage({ cmd, args }).then((text) => "
    "JSON.parse(text)))(window.webkit.messageHandlers.nurv)";

// ---- The event-loop thread ---------------------------------------------------------------------

// The thread that builds the application and runs its event loop.
std::thread::id loop_thread;

// Runs `function(data)` on the event-loop thread: at once when called there, otherwise queued to
// the loop. (g_main_context_invoke would run it on the calling thread whenever the loop is not
// running, for example while the exit hook runs.)
void on_loop_thread(GSourceFunc function, gpointer data) {
  if (std::this_thread::get_id() == loop_thread) {
    function(data);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT, function, data, nullptr);
  }
}

void warn(const std::string& text) {
  std::fprintf(stderr, "[nurv] %s\n", text.c_str());
}

// ---- Page calls -------------------------------------------------------------------------------

// One answer on its way to the page; owns a reference to the reply and to the JS context.
struct Delivery {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  JSCValue* value = jsc_value_new_string(delivery->context, delivery->text.c_str());
  webkit_script_message_reply_return_value(delivery->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(delivery->reply);
  g_object_unref(delivery->context);
  return G_SOURCE_REMOVE;
}

// A call from the page, answered on the event-loop thread through its reply; owns a reference
// to the reply and to the JS context until the answer is delivered.
std::shared_ptr<PageCall> page_call(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* delivery_reply = webkit_script_message_reply_ref(reply);
  auto* delivery_context = JSC_CONTEXT(g_object_ref(context));
  return std::make_shared<PageCall>([delivery_reply, delivery_context](bool ok, std::string json) {
    on_loop_thread(deliver, new Delivery{delivery_reply, delivery_context, answer_json(ok, json)});
  });
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

bool is_our_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_page_address(uri, kPagePrefix);
}

struct ViewBinding {
  App::Impl* impl;
  WebKitWebView* view;
};

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  auto& impl = *binding->impl;
  auto call = page_call(reply, jsc_value_get_context(message));
  if (!is_our_page(binding->view)) {
    call->settle(false, "\"Commands are only available to the built-in page.\"");
    return TRUE;
  }
  std::string command, args;
  if (jsc_value_is_object(message)) {
    command = string_property(message, "cmd");
    args = string_property(message, "args");
  }
  run_page_call(bind_command(*impl.app, impl.hooks), command, args, std::move(call));
  return TRUE;
}

// ---- The page's files -------------------------------------------------------------------------

void respond_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kText[] = "no such asset";
  GInputStream* stream = g_memory_input_stream_new_from_data(kText, sizeof kText - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kText - 1);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  gchar* unescaped = raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr;
  std::string path = unescaped ? unescaped : "";
  g_free(unescaped);
  if (path.empty() || path == "/") path = "/" + impl.config.windows.front().entry_page;

  auto bytes = impl.config.assets ? impl.config.assets(path) : std::nullopt;
  if (!bytes) {
    respond_not_found(request);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  std::string_view type = assets::mime_type(path);
  std::string bare_type(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, bare_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Our page may only navigate within its own files; links elsewhere do not open in the window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                       navigation_allowed(uri, kPagePrefix);
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// ---- Downloads --------------------------------------------------------------------------------

// A download being saved: WebKit writes it into `part`, a new file beside `destination`, which
// takes the destination's name only once the whole download is in. Until then whatever had that
// name stays as it was.
struct PendingSave {
  std::filesystem::path part;
  std::filesystem::path destination;
  bool failed = false;
};

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Makes the file that WebKit writes a download into: a new file beside `destination`, open to its
// owner only (0600). WebKit opens it and empties it, keeping its mode.
std::expected<std::filesystem::path, std::error_code> make_part_file(
    const std::filesystem::path& destination) {
  std::string name =
      (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
  const int fd = g_mkstemp_full(name.data(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  ::close(fd);
  return name;
}

void on_save_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& save = *static_cast<PendingSave*>(data);
  save.failed = true;
  ::unlink(save.part.c_str());  // WebKit may have removed it already
  warn("cannot save " + save.destination.string() + ": " + error->message);
}

// The download is over: a complete one takes the destination's name (a link of that name is
// replaced, not followed).
void on_save_finished(WebKitDownload*, gpointer data) {
  const auto& save = *static_cast<const PendingSave*>(data);
  if (save.failed) return;
  if (::rename(save.part.c_str(), save.destination.c_str()) != 0) {
    const auto error = last_error();
    ::unlink(save.part.c_str());
    warn("cannot save " + save.destination.string() + ": " + error.message());
  }
}

// A file the page downloads (the diagnostics file) goes into the user's download folder under
// the name the page gave it, readable by its owner only: it may hold the user's log lines.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  namespace fs = std::filesystem;
  const fs::path home = g_get_home_dir();
  std::optional<fs::path> named;
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) named = xdg;
  std::error_code error;
  const bool downloads_exists = fs::is_directory(home / "Downloads", error);
  const fs::path folder = download_folder(named, home, downloads_exists);
  // A folder the desktop names may not have been made yet; if it cannot be, the download fails.
  fs::create_directories(folder, error);
  fs::path name = fs::path(suggested_name ? suggested_name : "").filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  const fs::path destination = folder / name;
  auto part = make_part_file(destination);
  if (!part) {
    warn("cannot save " + destination.string() + ": " + part.error().message());
    webkit_download_cancel(download);
    return TRUE;
  }
  auto* save = new PendingSave{*part, destination};
  g_object_set_data_full(G_OBJECT(download), "nurv-pending-save", save,
                         [](gpointer data) { delete static_cast<PendingSave*>(data); });
  g_signal_connect(download, "failed", G_CALLBACK(on_save_failed), save);
  g_signal_connect(download, "finished", G_CALLBACK(on_save_finished), save);
  webkit_download_set_destination(download, part->c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// ---- A web process that ends ------------------------------------------------------------------

// One window's page: where it starts and how it recovers when its web process ends. Belongs to
// the window and goes with it.
struct WindowPage {
  App::Impl* impl;
  GtkWindow* window;
  WebKitWebView* view;  // none once the page is given up or the window is destroyed
  std::string start_uri;
  PageRecovery recovery;
  guint pending = 0;  // the source that recovers the page or gives it up
};

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                            : "it crashed or was killed";
}

// The start page, not the current address: the document that was lost may be anywhere.
gboolean load_start_page(gpointer data) {
  auto& page = *static_cast<WindowPage*>(data);
  page.pending = 0;
  if (page.impl->exiting || !page.view) return G_SOURCE_REMOVE;
  page.recovery.started();
  webkit_web_view_load_uri(page.view, page.start_uri.c_str());
  page.recovery.shown_again();
  return G_SOURCE_REMOVE;
}

// The web view gives way to a text that says so; the window stays.
gboolean show_page_lost(gpointer data) {
  auto& page = *static_cast<WindowPage*>(data);
  page.pending = 0;
  if (!page.view) return G_SOURCE_REMOVE;
  gtk_widget_destroy(GTK_WIDGET(page.view));
  page.view = nullptr;
  GtkWidget* label = gtk_label_new(page_lost_text(page.impl->config.app_name).c_str());
  // Lines of a readable length, in the middle of the window however wide it is.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(label, 32);
  gtk_widget_set_margin_end(label, 32);
  gtk_container_add(GTK_CONTAINER(page.window), label);
  gtk_widget_show(label);
  return G_SOURCE_REMOVE;
}

// The recovery, or the end of the view, runs from the loop later, not inside WebKit's signal.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // An end the program asked for loses nothing.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& page = *static_cast<WindowPage*>(data);
  warn(std::string("the page's web process ended: ") + termination_text(reason));
  const auto decision = page.recovery.failed(PageRecovery::Clock::now());
  switch (decision.step) {
    case PageRecovery::Step::Recover:
      page.pending =
          g_timeout_add(static_cast<guint>(decision.pause.count()), load_start_page, &page);
      break;
    case PageRecovery::Step::GiveUp:
      warn("the page failed too often; it is no longer shown again");
      page.pending = g_idle_add(show_page_lost, &page);
      break;
    case PageRecovery::Step::Waiting:
    case PageRecovery::Step::GivenUp:
      break;
  }
}

// Runs before the window's children are destroyed: nothing of the page's may run after this.
void on_page_window_destroyed(GtkWidget*, gpointer data) {
  auto& page = *static_cast<WindowPage*>(data);
  if (page.pending) g_source_remove(page.pending);
  page.pending = 0;
  if (page.view) g_signal_handlers_disconnect_by_data(page.view, &page);
  page.view = nullptr;
}

// Keeps the window's page shown across ends of its web process. Tests shorten the spell within
// which recoveries count through NURV_TEST_RECOVERY_SPELL_MS.
void keep_page(App::Impl& impl, GtkWindow* window, WebKitWebView* view, std::string start_uri) {
  auto* page =
      new WindowPage{&impl, window, view, std::move(start_uri),
                     PageRecovery(recovery_limits(std::getenv("NURV_TEST_RECOVERY_SPELL_MS")))};
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), page);
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_page_window_destroyed), page,
      [](gpointer data, GClosure*) { delete static_cast<WindowPage*>(data); }, GConnectFlags{});
}

// ---- Exit -------------------------------------------------------------------------------------

void request_exit(App::Impl& impl, int status) {
  if (impl.exiting) return;
  impl.exiting = true;
  impl.exit_status = status;
  if (impl.loop) g_main_loop_quit(impl.loop);
}

struct ExitRequest {
  App::Impl* impl;
  int status;
};

void on_window_destroyed(GtkWidget* widget, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  std::erase_if(impl.windows,
                [widget](const auto& entry) { return GTK_WIDGET(entry.second) == widget; });
  // Closing the window ends the application; nothing stays behind in the tray.
  if (impl.windows.empty()) request_exit(impl, 0);
}

gboolean on_terminate_signal(gpointer data) {
  request_exit(*static_cast<App::Impl*>(data), 0);
  return G_SOURCE_CONTINUE;
}

// ---- Automation (test builds only) ------------------------------------------------------------

#ifdef NURV_SHELL_AUTOMATION
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  if (impl.windows.empty()) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(impl.windows.begin()->second));
  return WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nurv-worker");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}
#endif

// ---- Building ---------------------------------------------------------------------------------

GdkPixbuf* load_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

GtkWindow* create_window(App::Impl& impl, const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!impl.icons.empty()) {
    GList* list = nullptr;
    for (GdkPixbuf* icon : impl.icons) list = g_list_append(list, icon);
    gtk_window_set_icon_list(GTK_WINDOW(window), list);
    g_list_free(list);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const kOurPages[] = {"nurv://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      invoke_script(kInvokeTransport).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOurPages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  // The page is a plain document whose texts change at most every two seconds. Painting just the
  // changed parts on the CPU costs far less than compositing the whole window through OpenGL on
  // every change, which on a machine without a GPU runs a software renderer on every core.
  // Test builds keep WebKit's default: its WebDriver screenshot never answers without compositing.
  WebKitSettings* settings = webkit_settings_new();
  if (!kAutomation) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", kAutomation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  auto* binding = new ViewBinding{&impl, view};
  g_signal_connect_data(
      content, "script-message-with-reply-received::nurv", G_CALLBACK(on_invoke), binding,
      [](gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }, GConnectFlags{});
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &impl);
  std::string uri = kPagePrefix + config.entry_page;
  webkit_web_view_load_uri(view, uri.c_str());
  keep_page(impl, GTK_WINDOW(window), view, std::move(uri));
  return GTK_WINDOW(window);
}

}  // namespace

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

App::Impl::~Impl() {
  destroy_tray(*this);
  exiting = true;
  auto remaining = std::move(windows);
  for (auto& [label, window] : remaining) gtk_widget_destroy(GTK_WIDGET(window));
  for (GdkPixbuf* icon : icons) g_object_unref(icon);
  if (context) g_object_unref(context);
  if (loop) g_main_loop_unref(loop);
}

std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks) {
  if (config.windows.empty()) return std::unexpected("the configuration has no window");
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  if (!config.app_name.empty()) g_set_application_name(config.app_name.c_str());

  loop_thread = std::this_thread::get_id();
  auto impl = std::make_unique<App::Impl>();
  impl->config = std::move(config);
  impl->hooks = std::move(hooks);
  impl->loop = g_main_loop_new(nullptr, FALSE);

  for (std::string_view png : impl->config.icon_pngs) {
    if (GdkPixbuf* icon = load_png(png)) {
      impl->icons.push_back(icon);
    } else {
      g_warning("cannot load the window icon");
    }
  }
  if (!impl->icons.empty()) {
    GList* list = nullptr;
    for (GdkPixbuf* icon : impl->icons) list = g_list_append(list, icon);
    gtk_window_set_default_icon_list(list);
    g_list_free(list);
  }

  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  impl->context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_register_uri_scheme(impl->context, kScheme, on_page_file, impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download_started), nullptr);
#ifdef NURV_SHELL_AUTOMATION
  webkit_web_context_set_automation_allowed(impl->context, TRUE);
  g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                   impl.get());
#endif

  for (const auto& window_config : impl->config.windows) {
    impl->windows.emplace(window_config.label, create_window(*impl, window_config));
  }
  g_unix_signal_add(SIGINT, on_terminate_signal, impl.get());
  g_unix_signal_add(SIGTERM, on_terminate_signal, impl.get());

  auto app = std::make_unique<App>(std::move(impl));
  app->impl().app = app.get();
  return app;
}

int run(App& app) {
  auto& impl = app.impl();
  for (auto& [label, window] : impl.windows) gtk_widget_show_all(GTK_WIDGET(window));
  if (impl.hooks.setup) {
    if (auto ready = impl.hooks.setup(app); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      return 101;
    }
  }
  if (!impl.exiting) g_main_loop_run(impl.loop);

  // The exit event: the windows go away at once, then the exit hook runs on this thread.
  for (auto& [label, window] : impl.windows) gtk_widget_hide(GTK_WIDGET(window));
  gdk_display_flush(gdk_display_get_default());
  if (impl.hooks.exit) impl.hooks.exit(app);
  return impl.exit_status;
}

void exit(App& app, int status) {
  on_loop_thread(
      [](gpointer data) -> gboolean {
        std::unique_ptr<ExitRequest> request(static_cast<ExitRequest*>(data));
        request_exit(*request->impl, request->status);
        return G_SOURCE_REMOVE;
      },
      new ExitRequest{&app.impl(), status});
}

std::optional<Window> window(App& app, std::string_view label) {
  auto& windows = app.impl().windows;
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return Window(it->second);
}

void show(Window window) {
  gtk_widget_show(GTK_WIDGET(window.native()));
}

void unminimize(Window window) {
  gtk_window_deiconify(GTK_WINDOW(window.native()));
}

void focus(Window window) {
  gtk_window_present_with_time(GTK_WINDOW(window.native()), gtk_get_current_event_time());
}

}  // namespace nurv::shell
