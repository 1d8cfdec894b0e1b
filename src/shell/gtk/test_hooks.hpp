#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/dispatch.hpp"
#include "commands/event_sink.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"

// Hooks that let the automated tests drive and observe the desktop app. Test builds compile
// test_hooks_on.cpp; the shipped app compiles test_hooks_off.cpp, where every hook does nothing, so
// the shipped program can neither be driven by WebDriver nor made to emit arbitrary events.
namespace kelvor::shell::gtk::test_hooks {

// True when this build supports automation and the command line asks for it ("--automation", which
// WebKitWebDriver passes). Such an instance does not take part in the single-instance guard.
bool automation_requested(int argc, char** argv);

// True when an automated instance asks to run as the user's own instance would ("--automation-as-user"):
// inside the single-instance guard, so that a second start (a sign-in callback) reaches it, and with its
// web storage in the user's data folder, so that the page's settings outlive a restart. End-to-end
// journeys use it inside a throw-away HOME and a private session bus.
bool automation_as_user(int argc, char** argv);

// Lets WebKitWebDriver take control of `view`, the app's only view, in `window`.
void enable_automation(WebKitWebContext* context, WebKitWebView* view);

// Serves bridge commands that exist only for tests; true when `command` was one of them (the reply
// has then been or will be given). "__test_emit" {event, payload} emits the event from a worker thread.
bool handle_bridge_command(Services& services, EventSink& events, const std::string& command, const Json& args,
                           const Reply& reply);

// Traces "first-frame <microseconds of the monotonic clock>" when the window paints for the first time
// after the page finished loading, and "first-screen <microseconds>" when it first paints with the
// interface's first screen: that same frame when the page's markup holds the screen, else the first
// paint after the load and the interface's first bridge call (start-up benchmark). With
// KELVOR_TEST_TRACE_LOADS set it also traces "load-finished <microseconds>".
void trace_first_frame(GtkWidget* window, WebKitWebView* view);

// Traces "served <path> <bytes> <microseconds>" for each answer of the app's scheme, when
// KELVOR_TEST_TRACE_LOADS is set (the benchmark counts the script the first screen waited for).
void trace_served(std::string_view path, std::size_t bytes);

// Called by the bridge for every message of the page, on the main thread.
void note_bridge_call();

// Traces "reply <command> <microseconds>" when the answer to a bridge command has been handed to the
// page, and "painted <command> <microseconds>" when the window paints next (the signed-in start-up
// benchmark waits for the overview's figures and the tool list), when KELVOR_TEST_TRACE_REPLIES is set
// too. `view` may be null.
void trace_reply(WebKitWebView* view, std::string_view command);

// The answer to the question asked before quitting during an install, when a test gives it: the
// question is traced ("quit-question <notice>") and answered by the file KELVOR_TEST_QUIT_ANSWER names
// ("yes": quit once the operation has ended; anything else: stay). Nothing in the shipped app, and
// when no file is named: the user is asked.
std::optional<bool> quit_answer(const std::string& notice);

// Starts the command work a test asks for once the window is up: "install_tool" for the tool that
// KELVOR_TEST_INSTALL_AT_START names, as the page would, tracing "install answered" when it answers.
void start_work(Services& services);

// Appends one line to the file named by KELVOR_TEST_TRACE, if set: what the app did with a forwarded
// start or a deep link, for tests that have no other way to see it.
void trace(std::string_view line);

} // namespace kelvor::shell::gtk::test_hooks
