// Idle time from the X screen-saver extension of the display named by DISPLAY.
//
// libX11 and libXss are loaded at run time, so a machine without them simply has no idle
// time. Opening a display can block (an unreachable host, a server that accepts but never
// answers), so the query runs on its own thread and the caller waits a bounded time; while a
// query is stuck, later calls answer "unknown" at once instead of starting more threads.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/idle.hpp"

#ifdef NURV_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace nurv::platform {
namespace {

#ifdef NURV_HAVE_XSS

struct XssApi {
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XScreenSaverQueryExtension) query_extension = nullptr;
  decltype(&XScreenSaverAllocInfo) alloc_info = nullptr;
  decltype(&XScreenSaverQueryInfo) query_info = nullptr;
};

// Loaded once; nothing when either library or symbol is missing.
const XssApi* xss_api() {
  static const std::unique_ptr<XssApi> api = []() -> std::unique_ptr<XssApi> {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xss = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    auto give_up = [&]() -> std::unique_ptr<XssApi> {
      if (xss != nullptr) ::dlclose(xss);
      if (x11 != nullptr) ::dlclose(x11);
      return nullptr;
    };
    if (x11 == nullptr || xss == nullptr) return give_up();
    auto loaded = std::make_unique<XssApi>();
    auto load = [](void* lib, const char* name, auto& out) {
      out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(::dlsym(lib, name));
      return out != nullptr;
    };
    const bool ok = load(x11, "XOpenDisplay", loaded->open_display) &&
                    load(x11, "XCloseDisplay", loaded->close_display) &&
                    load(x11, "XFree", loaded->free) &&
                    load(xss, "XScreenSaverQueryExtension", loaded->query_extension) &&
                    load(xss, "XScreenSaverAllocInfo", loaded->alloc_info) &&
                    load(xss, "XScreenSaverQueryInfo", loaded->query_info);
    if (!ok) return give_up();
    return loaded;
  }();
  return api.get();
}

std::optional<std::uint32_t> query_display(const XssApi& api, const std::string& name) {
  Display* display = api.open_display(name.c_str());
  if (display == nullptr) return std::nullopt;
  std::optional<std::uint32_t> idle;
  int event_base = 0, error_base = 0;
  if (api.query_extension(display, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = api.alloc_info()) {
      if (api.query_info(display, DefaultRootWindow(display), info)) {
        idle = static_cast<std::uint32_t>(info->idle);
      }
      api.free(info);
    }
  }
  api.close_display(display);
  return idle;
}

struct Query {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::optional<std::uint32_t> result;
};

constexpr auto kQueryWait = std::chrono::milliseconds(1000);

std::optional<std::uint32_t> idle_from_x(const std::string& display_name) {
  const XssApi* api = xss_api();
  if (api == nullptr) return std::nullopt;

  static std::mutex pending_mutex;
  static std::shared_ptr<Query> pending;
  std::shared_ptr<Query> query;
  {
    std::lock_guard lock(pending_mutex);
    if (pending) {
      std::lock_guard query_lock(pending->mutex);
      if (!pending->done) return std::nullopt;  // an earlier query is still stuck
    }
    query = std::make_shared<Query>();
    try {
      std::thread([query, api, display_name] {
        auto result = query_display(*api, display_name);
        std::lock_guard lock(query->mutex);
        query->result = result;
        query->done = true;
        query->done_changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    pending = query;
  }
  std::unique_lock lock(query->mutex);
  if (!query->done_changed.wait_for(lock, kQueryWait, [&] { return query->done; })) {
    return std::nullopt;
  }
  return query->result;
}

#endif  // NURV_HAVE_XSS

}  // namespace

std::optional<std::uint32_t> idle_millis() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
#ifdef NURV_HAVE_XSS
  return idle_from_x(display);
#else
  return std::nullopt;
#endif
}

}  // namespace nurv::platform
