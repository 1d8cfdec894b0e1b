#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace kelvor::shell::gtk {

void run_on_main_thread(std::function<void()> job) {
    auto* queued = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Nothing may unwind into GLib's C frames; a job reports its own outcome.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace kelvor::shell::gtk
