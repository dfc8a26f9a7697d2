// The desktop carrier. One GTK window with one WebKitGTK web view; the page comes
// from memory through the moravik:// scheme, invocations arrive as script messages
// with a reply. Everything here runs on the GTK main thread except fetch_quotes tasks,
// whose answers are carried back to it before they touch WebKit.
#include "shell/desktop.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/types.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/process.h"
#include "app/setup.h"
#include "app/version.h"
#include "commands/sweeper.h"
#include "crypto/secret.h"
#include "quotes/pool.h"
#include "shell/desktop_lock.h"
#include "shell/desktop_policy.h"
#include "shell/desktop_window.h"

namespace moravik {

namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 680;
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 560;
constexpr const char* kMessageHandler = "moravik";

// Signal handlers are plain C functions; GLib wants them as GCallback.
template <typename Handler>
void connect(gpointer instance, const char* signal, Handler* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        static_cast<GConnectFlags>(0));
}

// MORAVIK_DEV_LOG=1 prints the page load time and the name of each answered command
// (never arguments or values) to standard error; the window's tests and the start-up
// measurements read it.
bool dev_log_enabled() {
  const char* value = std::getenv("MORAVIK_DEV_LOG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// WebKit objects may only be touched from the thread that runs the main loop.
std::thread::id main_thread;

struct Shell {
  DesktopOptions options;
  std::chrono::steady_clock::time_point started;
  bool dev_log = false;
  bool page_loaded = false;
  int exit_status = 0;
  std::unique_ptr<AppState> state;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Where the zoom chosen with Ctrl+= / Ctrl+- / Ctrl+0 is kept; empty without a folder.
  std::filesystem::path zoom_file;
};

// --- the page files -----------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const PageFile* file = nullptr;
  // Only the one origin serves files, so 'self' never covers a second one.
  if (uri.starts_with(std::string(kPageOrigin) + "/")) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    file = shell->options.find_page(path != nullptr ? path : "");
  }
  if (file == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gssize>(file->bytes.size());
  // The bytes live in the executable for the whole run; the stream need not copy them.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(), size, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // The media type without parameters: WebKit matches it exactly when it decides
  // whether a module script may run.
  const std::string_view media_type = file->media_type.substr(0, file->media_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, std::string(media_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(file->media_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (is_html(*file)) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// --- the bridge -----------------------------------------------------------------------

// One invocation waiting for its answer. The reply may come from a worker thread; it
// is moved to the main loop there, because WebKit objects belong to the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name, bool log)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))),
        name_(std::move(name)),
        log_(log) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // A responder that was dropped without answering (a task that could not start)
  // must not leave the page's promise pending for ever.
  ~PendingReply() {
    if (!answered_.exchange(true)) post({false, "内部错误: 调用没有得到答复"});
  }

  void answer(Reply reply) {
    if (answered_.exchange(true)) return;
    post(std::move(reply));
  }

  // A name the page made up is not echoed into the log.
  void answer_unknown(Reply reply) {
    name_ = "an unknown command";
    answer(std::move(reply));
  }

 private:
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string name;
    bool log;
    Reply answer;
  };

  // Answers at once on the main thread; from a worker, queues the answer for the main
  // loop (never g_main_context_invoke, which would run it on the worker whenever the
  // loop happens not to hold the context).
  void post(Reply answer) {
    auto* delivery = new Delivery{std::exchange(reply_, nullptr), std::exchange(context_, nullptr),
                                  std::move(name_), log_, std::move(answer)};
    if (std::this_thread::get_id() == main_thread) {
      deliver(delivery);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, &PendingReply::deliver, delivery, nullptr);
    }
  }

  static gboolean deliver(gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    if (delivery->answer.ok) {
      JSCValue* value = jsc_value_new_string(delivery->context, delivery->answer.body.c_str());
      webkit_script_message_reply_return_value(delivery->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(delivery->reply, delivery->answer.body.c_str());
    }
    if (delivery->log) std::fprintf(stderr, "moravik: answered %s\n", delivery->name.c_str());
    webkit_script_message_reply_unref(delivery->reply);
    g_object_unref(delivery->context);
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  bool log_;
  std::atomic<bool> answered_{false};
};

// fetch_quotes waits on the network; it runs on the quote pool so that it delays no
// other command. It shares nothing with the window: its answer is posted back.
void spawn_task(std::function<void()> task) {
  run_on_quote_pool(std::move(task));
}

void open_externally(Shell* shell, const char* uri);
std::filesystem::path download_folder();

// The window's own command: the download folder, where exports go, in the file manager.
void open_download_folder(Shell* shell) {
  const std::filesystem::path folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri != nullptr) open_externally(shell, uri);
  g_free(uri);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The page sends one string: a value that cannot be copied out of the page would
  // otherwise leave the promise unsettled.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "无效的调用: 消息必须是一个 JSON 字符串");
    return TRUE;
  }
  // Only the app's own page may command it. Nothing else can load in this view, so
  // this holds unless something has gone wrong.
  const char* page = webkit_web_view_get_uri(shell->view);
  if (page == nullptr || !std::string_view(page).starts_with(std::string(kPageOrigin) + "/")) {
    webkit_script_message_reply_return_error_message(reply, "无效的调用: 调用不是来自应用页面");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::size_t length = std::strlen(text);
  auto invocation = parse_invocation({text, length});
  if (!invocation) {
    webkit_script_message_reply_return_error_message(reply, invocation.error().c_str());
  } else if (invocation->name == kOpenDownloadFolder) {
    open_download_folder(shell);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    auto pending =
        std::make_shared<PendingReply>(reply, jsc_value_get_context(value), invocation->name, shell->dev_log);
    Responder respond = [pending](Reply answer) { pending->answer(std::move(answer)); };
    bool known = false;
    try {
      known = shell->options.dispatch(*shell->state, invocation->name, invocation->args_json, respond,
                                      spawn_task);
    } catch (const std::exception& error) {
      // Only a thread that cannot be started ends up here.
      pending->answer({false, std::string("内部错误: ") + error.what()});
      known = true;
    }
    if (!known) pending->answer_unknown({false, unknown_command_text(invocation->name)});
  }
  // The message may have carried a password.
  wipe_memory(text, length);
  g_free(text);
  return TRUE;
}

// --- locking when the user leaves the screen -------------------------------------------

// What the page listens for to show its unlock screen at once.
constexpr const char* kLockedScript = "window.dispatchEvent(new Event('moravik-locked'));";

void lock_for_session(Shell* shell) {
  // `lock` cannot fail; its answer is not needed.
  const Responder ignore = [](const Reply&) {};
  shell->options.dispatch(*shell->state, "lock", "{}", ignore, spawn_task);
  webkit_web_view_evaluate_javascript(shell->view, kLockedScript, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// --- where the page may go ------------------------------------------------------------

void open_externally(Shell* shell, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(shell->window), uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "moravik: 无法打开链接: %s\n", error->message);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default: show or download

  auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const Navigation kind = classify_navigation(uri != nullptr ? uri : "");

  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool link_with_modifier =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || link_with_modifier) {
    // There is only ever one window: what would open another goes to the system, or
    // nowhere.
    if (kind == Navigation::External) open_externally(shell, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Allowed navigations take WebKit's default, which also turns a download link into
  // a download.
  if (kind == Navigation::Allow) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page needs no device or location access. Notifications it has from the start
  // (below), so a request for them comes from nothing of ours either.
  webkit_permission_request_deny(request);
  return TRUE;
}

// What navigator.permissions.query answers: the same as the requests above, without
// a prompt ever: notifications for the page's own origin, nothing else.
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  char* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  const bool granted =
      text != nullptr && may_show_notifications(text, webkit_permission_state_query_get_name(query));
  g_free(text);
  webkit_permission_state_query_finish(
      query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

// The page's price alerts are desktop notifications: its own origin, and no other, may
// show them, granted before any web process starts so that the page finds
// Notification.permission "granted" and never has to ask. WebKit hands each one to the
// desktop's notification service.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* page = webkit_security_origin_new_for_uri(std::string(kPageOrigin).c_str());
  GList* allowed = g_list_append(nullptr, page);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(page);
}

// WebKit would hand the page's title and body to the notification service as they
// are, and a service that reads markup in them would render a stock name such as
// "<a href=...>" as a link. So the window sends them itself, escaped exactly once when
// the service reads markup (or cannot say whether it does), as they are when it does
// not. The page's own text stays plain: a browser escapes for the service itself.
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

struct OutgoingNotification {
  std::string title;
  std::string body;
};

void send_notification(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<OutgoingNotification> notification(static_cast<OutgoingNotification*>(data));
  auto* bus = G_DBUS_CONNECTION(source);
  bool reads_markup = true;
  if (GVariant* capabilities = g_dbus_connection_call_finish(bus, result, nullptr)) {
    reads_markup = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(capabilities, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      reads_markup = reads_markup || std::strcmp(name, "body-markup") == 0;
    }
    g_variant_iter_free(names);
    g_variant_unref(capabilities);
  }
  const std::string title =
      reads_markup ? escape_notification_markup(notification->title) : notification->title;
  const std::string body = reads_markup ? escape_notification_markup(notification->body) : notification->body;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(std::string(kIdentifier).c_str()));
  const std::string product(kProductName);
  const std::string icon(kIdentifier);
  g_dbus_connection_call(bus, kNotifications, kNotificationsPath, kNotifications, "Notify",
                         g_variant_new("(susss@asa{sv}i)", product.c_str(), 0u, icon.c_str(), title.c_str(),
                                       body.c_str(), g_variant_new_strv(nullptr, 0), &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// The page never withdraws a notification, and nothing happens when one is clicked, so
// the notification is only shown: WebKit keeps its object for the page's life.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  if (!session_bus_announced()) return TRUE;  // the page shows the same text in its notice
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return TRUE;
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  auto* outgoing = new OutgoingNotification{title != nullptr ? title : "", body != nullptr ? body : ""};
  g_dbus_connection_call(bus, kNotifications, kNotificationsPath, kNotifications, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &send_notification,
                         outgoing);
  g_object_unref(bus);
  return TRUE;
}

// --- zoom ------------------------------------------------------------------------------

// The data folder as the setup hook will use it; empty when there is none.
std::filesystem::path data_folder_of(const Shell* shell) {
  if (shell->options.data_dir) return *shell->options.data_dir;
  if (auto resolved = default_data_dir()) return *resolved;
  return {};
}

// Ctrl+= (or +), Ctrl+- and Ctrl+0 zoom the page, as in a browser; the level is kept for
// the next start. Before the page sees the key: the view would otherwise type it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((mods & ~static_cast<guint>(GDK_SHIFT_MASK)) != GDK_CONTROL_MASK) return FALSE;
  int direction = 0;
  switch (event->keyval) {
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      direction = 1;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      direction = -1;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      break;
    default:
      return FALSE;
  }
  const double level =
      direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(shell->view), direction);
  webkit_web_view_set_zoom_level(shell->view, level);
  if (!shell->zoom_file.empty()) {
    const std::string text = zoom_text(level);
    // Written whole or not at all (a temporary file renamed over the old one).
    if (!g_file_set_contents_full(shell->zoom_file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr) &&
        shell->dev_log) {
      std::fprintf(stderr, "moravik: the zoom could not be kept\n");
    }
  }
  if (shell->dev_log) std::fprintf(stderr, "moravik: zoom %s\n", zoom_text(level).c_str());
  return TRUE;
}

// --- one window per data folder -------------------------------------------------------

// Another start on the same folder asks this window to come to the front.
void on_activate(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->dev_log) std::fprintf(stderr, "moravik: activated by another start\n");
  if (shell->window != nullptr) gtk_window_present(GTK_WINDOW(shell->window));
}

// The session bus name of the folder's window: a second start on the same folder finds
// it taken, asks the first window to come to the front and ends. Without a session bus
// the folder lock alone refuses the second start. Null when this start handed over.
GApplication* claim_window(Shell* shell, bool& handed_over) {
  handed_over = false;
  if (!session_bus_announced()) return nullptr;
  std::filesystem::path folder;
  if (shell->options.data_dir) {
    folder = *shell->options.data_dir;
  } else if (auto resolved = default_data_dir()) {
    folder = *resolved;
  } else {
    return nullptr;  // the setup hook reports it
  }
  std::error_code ignored;
  folder = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored);
  GApplication* app = g_application_new(window_application_id(folder).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  connect(app, "activate", &on_activate, shell);
  if (!g_application_register(app, nullptr, nullptr)) return app;  // no bus after all: the lock decides
  if (!g_application_get_is_remote(app)) return app;
  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (shell->dev_log) std::fprintf(stderr, "moravik: handed over to the running window\n");
  g_object_unref(app);
  handed_over = true;
  return nullptr;
}

// --- downloads (the export file) ------------------------------------------------------

std::filesystem::path download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The file is saved without asking, beside (never over) what is there; once it is
// written the page says where, with a button that opens the folder.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (g_object_get_data(G_OBJECT(download), "moravik-failed") != nullptr) return;
  // A path, as set in on_decide_destination (this WebKit takes paths, not URIs).
  const gchar* file = webkit_download_get_destination(download);
  if (file == nullptr) return;
  const std::string script = exported_script(shown_path(file, g_get_home_dir()));
  webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::filesystem::path folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::filesystem::path destination =
      download_destination(folder, suggested != nullptr ? suggested : "");
  // Another program could create the same name in between; then the download fails
  // rather than replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  // "finished" follows "failed": it must not announce a file that was not written.
  g_object_set_data(G_OBJECT(download), "moravik-failed", GINT_TO_POINTER(1));
  std::fprintf(stderr, "moravik: 下载失败: %s\n", error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  connect(download, "decide-destination", &on_decide_destination, nullptr);
  connect(download, "failed", &on_download_failed, nullptr);
  connect(download, "finished", &on_download_finished, data);
}

// --- loading --------------------------------------------------------------------------

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED || shell->page_loaded) return;
  shell->page_loaded = true;
  if (shell->dev_log) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - shell->started);
    std::fprintf(stderr, "moravik: page loaded in %lld ms (pid %d)\n",
                 static_cast<long long>(elapsed.count()), static_cast<int>(getpid()));
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "内存超限" : "崩溃";
  if (!shell->page_loaded) {
    // The page never came up: the window would stay blank for good.
    shell->exit_status =
        report_fatal("运行应用时出错", std::string("网页进程在页面加载前退出 (") + why + ")");
    gtk_main_quit();
    return;
  }
  std::fprintf(stderr, "moravik: 网页进程退出 (%s)，重新加载页面\n", why);
  webkit_web_view_reload(view);
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<Shell*>(data)->window = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// SIGTERM (a logout, a system stop) and SIGINT end the window like closing it does, so
// that the database is closed cleanly and its log folded back and removed.
// A second signal may come while the window finishes, after its main loop has ended.
gboolean on_stop_signal(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string cause;
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    cause = "无法打开显示 (DISPLAY 未设置)";
  } else {
    cause = std::string("无法打开显示 ") + (x11 != nullptr && *x11 != '\0' ? x11 : wayland);
  }
  return cause + "；无界面时请使用 moravik --serve";
}

// WebKit's own storage and caches. WebKit refuses notifications to an ephemeral session
// outright, so the session is a persistent one, but kept in a private folder of its own
// under the runtime directory (memory, on most systems) and removed when the window
// closes: nothing of WebKit's lands beside the database or outlives the run.
class WebKitStorage {
 public:
  WebKitStorage() {
    const std::filesystem::path runtime = g_get_user_runtime_dir();
    remove_left_behind(runtime);
    // The process id in the name tells a later start whose folder it is.
    std::string pattern = (runtime / (kPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (g_mkdtemp_full(pattern.data(), 0700) != nullptr) path_ = pattern;
  }
  ~WebKitStorage() {
    if (path_.empty()) return;
    // WebKit's helper processes may still be writing as the window ends: try again for
    // a moment until nothing is left.
    for (int attempt = 0; attempt < 40; ++attempt) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
      if (!std::filesystem::exists(path_, ignored)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  WebKitStorage(const WebKitStorage&) = delete;
  WebKitStorage& operator=(const WebKitStorage&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline const std::string kPrefix = "moravik-webkit-";

  // The folders of windows that ended without removing theirs (killed, or the machine
  // stopped): those whose process is gone.
  static void remove_left_behind(const std::filesystem::path& runtime) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const std::string rest = name.substr(kPrefix.size());
      const auto dash = rest.find('-');
      if (dash == std::string::npos || dash == 0) continue;
      const pid_t owner = static_cast<pid_t>(std::strtol(rest.substr(0, dash).c_str(), nullptr, 10));
      if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  std::filesystem::path path_;
};

WebKitWebContext* new_web_context(Shell* shell, const WebKitStorage& storage) {
  WebKitWebContext* context = nullptr;
  if (storage.path().empty()) {
    // Without a folder of its own WebKit keeps everything in memory; the page then
    // shows its alerts in its notice only.
    context = webkit_web_context_new_ephemeral();
  } else {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (storage.path() / "data").c_str(),
                                        "base-cache-directory", (storage.path() / "cache").c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // One local document: no page cache, the smallest memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), &serve_page_file, shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the page is a secure context; CORS-enabled, so module scripts (fetched
  // in CORS mode) load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  connect(context, "download-started", &on_download_started, shell);
  connect(context, "initialize-notification-permissions", &on_initialize_notification_permissions, shell);
  return context;
}

}  // namespace

int run_desktop_window(const DesktopOptions& options) {
  Shell shell;
  shell.options = options;
  shell.started = std::chrono::steady_clock::now();
  shell.dev_log = dev_log_enabled();
  main_thread = std::this_thread::get_id();

  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return report_fatal("运行应用时出错", display_failure());
  bool handed_over = false;
  GApplication* application = claim_window(&shell, handed_over);
  if (handed_over) return 0;

  const WebKitStorage storage;
  WebKitWebContext* context = new_web_context(&shell, storage);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // A page of forms and one table gains nothing from compositing on the GPU, and the
  // compositor's buffers and GL state were a quarter of the window's memory (PSS) without
  // any change to what it draws or how fast it starts.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_user_agent_with_application_details(settings, std::string(kProductName).c_str(),
                                                          std::string(kVersion).c_str());

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps what it needs
  // The minimum is the view's: the window cannot be made smaller than its content.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), kMinimumWidth, kMinimumHeight);
  connect(shell.view, "decide-policy", &on_decide_policy, &shell);
  connect(shell.view, "create", &on_create, &shell);
  connect(shell.view, "permission-request", &on_permission_request, &shell);
  connect(shell.view, "query-permission-state", &on_query_permission_state, &shell);
  connect(shell.view, "load-changed", &on_load_changed, &shell);
  connect(shell.view, "web-process-terminated", &on_web_process_terminated, &shell);
  connect(shell.view, "show-notification", &on_show_notification, &shell);
  if (const std::filesystem::path folder = data_folder_of(&shell); !folder.empty()) {
    shell.zoom_file = folder / "window-zoom";
    gchar* kept = nullptr;
    gsize length = 0;
    if (g_file_get_contents(shell.zoom_file.c_str(), &kept, &length, nullptr)) {
      webkit_web_view_set_zoom_level(shell.view, read_zoom(std::string_view(kept, length)));
      g_free(kept);
    }
  }

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, std::string(kProductName).c_str());
  gtk_window_set_role(window, "main");
  gtk_window_set_icon_name(window, std::string(kIdentifier).c_str());
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  connect(shell.window, "destroy", &on_destroy, &shell);
  connect(shell.window, "key-press-event", &on_key_press, &shell);
  gtk_widget_show_all(shell.window);
  webkit_web_view_load_uri(shell.view, (std::string(kPageOrigin) + "/").c_str());

  // The setup hook. Nothing from the page is handled before the main loop runs, and
  // the bridge is connected only once the state exists, so no command can find it
  // missing.
  auto state = run_setup_hook(options.data_dir);
  if (!state) {
    if (application != nullptr) g_object_unref(application);
    return report_fatal(state.error().message, state.error().detail);
  }
  shell.state = std::move(*state);
  connect(content, "script-message-with-reply-received::moravik", &on_script_message, &shell);
  {
    // Both use the state from their own thread or signal: they stop before it goes.
    SessionLockSignals lock_signals([&shell] { lock_for_session(&shell); });
    const IdleSweeper idle_sweeper(*shell.state);

    g_unix_signal_add(SIGTERM, &on_stop_signal, nullptr);
    g_unix_signal_add(SIGINT, &on_stop_signal, nullptr);

    gtk_main();
  }
  // The folder's name on the bus goes first: a start from now on takes the folder
  // itself rather than handing over to a window that is going.
  if (application != nullptr) g_object_unref(application);
  // The database is closed here, while the window's objects still exist, rather than
  // last of all.
  shell.state.reset();
  // A window ended by a signal still stands. Without it, WebKit ends its helper
  // processes; a moment for them to finish writing to its storage before that goes.
  if (shell.window != nullptr) gtk_widget_destroy(shell.window);
  const auto settle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < settle_until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shell.exit_status;
}

int run_desktop(const std::optional<std::filesystem::path>& data_dir) {
  DesktopOptions options;
  options.data_dir = data_dir;
  return run_desktop_window(options);
}

}  // namespace moravik
