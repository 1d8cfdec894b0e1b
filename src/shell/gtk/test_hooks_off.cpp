/*
 * Gives the linker a body for each hook that reads no argument, environment variable or shared
 * state, so calls may come in any order and from any thread.
 */
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk::test_hooks {

bool automation_requested(int, char**) {
    return false;
}

bool automation_as_user(int, char**) {
    return false;
}

void enable_automation(WebKitWebContext*, WebKitWebView*) {}

bool handle_bridge_command(Services&, EventSink&, const std::string&, const Json&, const Reply&) {
    // False also for "__test_emit": `reply` is left uncalled, so answering stays with the caller.
    return false;
}

void trace_first_frame(GtkWidget*, WebKitWebView*) {}

void trace_served(std::string_view, std::size_t) {}

void note_bridge_call() {}

void trace_reply(WebKitWebView*, std::string_view) {}

std::optional<bool> quit_answer(const std::string&) {
    // Empty, not false: false would count as the answer "stay" and the user would not be asked.
    return std::nullopt;
}

void start_work(Services&) {}

void trace(std::string_view) {}

} // namespace kelvor::shell::gtk::test_hooks
