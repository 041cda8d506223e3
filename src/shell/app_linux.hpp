#pragma once
// The inside of the GTK application, shared by the window and tray halves of the Linux backend.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace nurv::shell {

struct TrayState {
  TrayConfig config;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

struct App::Impl {
  Config config;
  Hooks hooks;
  App* app = nullptr;

  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::string, GtkWindow*, std::less<>> windows;  // by label
  std::vector<GdkPixbuf*> icons;                           // default window icon, small to large

  bool exiting = false;
  int exit_status = 0;

  std::unique_ptr<TrayState> tray;

  ~Impl();
};

// Drops the tray; defined with the tray.
void destroy_tray(App::Impl& impl);

}  // namespace nurv::shell
