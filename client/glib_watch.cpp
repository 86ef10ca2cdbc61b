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
  return Watch(attach(source, G_SOURCE_FUNC(callback), new Handler(std::move(handler)), destroyHandler<Handler>));
}

namespace {

// A source whose handler takes no arguments, removed after one call when once is set.
GSource* attachPlain(GSource* source, std::function<void()> handler, bool once) {
  using Handler = std::function<void()>;
  const auto repeat = +[](gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))();
    return G_SOURCE_CONTINUE;
  };
  const auto single = +[](gpointer data) -> gboolean {
    (*static_cast<Handler*>(data))();
    return G_SOURCE_REMOVE;
  };
  return attach(source, once ? single : repeat, new Handler(std::move(handler)), destroyHandler<Handler>);
}

}  // namespace

Watch Watch::after(std::chrono::milliseconds delay, std::function<void()> handler) {
  return Watch(attachPlain(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(handler), true));
}

Watch Watch::every(std::chrono::milliseconds interval, std::function<void()> handler) {
  return Watch(attachPlain(g_timeout_source_new(static_cast<guint>(interval.count())), std::move(handler), false));
}

Watch Watch::signal(int signo, std::function<void()> handler) {
  return Watch(attachPlain(g_unix_signal_source_new(signo), std::move(handler), false));
}

}  // namespace fernquill
