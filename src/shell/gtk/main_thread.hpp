#pragma once

#include <functional>

namespace kelvor::shell::gtk {

// Runs `job` on the GTK main thread: at once when called there, otherwise as soon as the main loop
// gets to it. Jobs queued after the loop has stopped never run.
void run_on_main_thread(std::function<void()> job);

} // namespace kelvor::shell::gtk
