#include "client/glib_watch.h"

#include <glib-unix.h>

namespace fernquill {

namespace {

template <typename Handler>
void destroyHandler(gpointer data) {
  delete static_cast<Handler*>(data);
}

GSource* attach(GSource* source, GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
  g_source_set_callback(source, callback, data, destroy);
  g_source_attach(source, nullptr);
  return source;
}

}  // namespace

void Watch::reset() {
  if (!source_) return;
  if (!g_source_is_destroyed(source_)) g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

Watch Watch::fd(int fd, GIOCondition condition, std::function<void(GIOCondition)> handler) {
  using Handler = std::function<void(GIOCondition)>;
  GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
  const auto callback = +[](gint, GIOCondition ready, gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))(ready);
    return G_SOURCE_CONTINUE;
  };
  // GLib calls a unix fd source's callback with its own signature (GUnixFDSourceFunc).
  g_source_set_callback(source, G_SOURCE_FUNC(callback), new Handler(std::move(handler)), destroyHandler<Handler>);
  g_source_attach(source, nullptr);
  return Watch(source);
}

Watch Watch::after(std::chrono::milliseconds delay, std::function<void()> handler) {
  using Handler = std::function<void()>;
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  const auto callback = +[](gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))();
    return G_SOURCE_REMOVE;
  };
  return Watch(attach(source, callback, new Handler(std::move(handler)), destroyHandler<Handler>));
}

Watch Watch::every(std::chrono::milliseconds interval, std::function<void()> handler) {
  using Handler = std::function<void()>;
  GSource* source = g_timeout_source_new(static_cast<guint>(interval.count()));
  const auto callback = +[](gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))();
    return G_SOURCE_CONTINUE;
  };
  return Watch(attach(source, callback, new Handler(std::move(handler)), destroyHandler<Handler>));
}

Watch Watch::signal(int signo, std::function<void()> handler) {
  using Handler = std::function<void()>;
  GSource* source = g_unix_signal_source_new(signo);
  const auto callback = +[](gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))();
    return G_SOURCE_CONTINUE;
  };
  return Watch(attach(source, callback, new Handler(std::move(handler)), destroyHandler<Handler>));
}

}  // namespace fernquill
