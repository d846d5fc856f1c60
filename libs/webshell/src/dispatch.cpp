/*
 * Queues work onto GLib's default main context at default priority, running it once and then
 * deleting it; on_main_loop reports whether the calling thread currently owns that context.
 */
#include "webshell/dispatch.hpp"

#include <glib.h>

namespace webshell {

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_loop() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace webshell
