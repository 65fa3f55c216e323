#include "norvane5/GlibLoop.h"

#include "norvane5/MessageLoop.h"

namespace nw::glib {
namespace {

// No prepare and no check: GLib dispatches a source whose descriptor has
// the events asked for, and never times it out.
gboolean DispatchMessages(GSource*, GSourceFunc, gpointer) {
  nw::DispatchPending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kMessageSourceFuncs = {nullptr, nullptr, DispatchMessages, nullptr, nullptr, nullptr};

}  // namespace

guint Attach(GMainContext* context) {
  GSource* source = g_source_new(&kMessageSourceFuncs, sizeof(GSource));
  g_source_set_name(source, "norvane5 messages");
  g_source_add_unix_fd(source, nw::MessageLoopFd(), G_IO_IN);
  const guint id = g_source_attach(source, context);
  g_source_unref(source);  // the context holds it now
  return id;
}

void Detach(guint id, GMainContext* context) {
  if (id == 0) return;
  if (GSource* source = g_main_context_find_source_by_id(context, id)) g_source_destroy(source);
}

}  // namespace nw::glib
