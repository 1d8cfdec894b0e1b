#pragma once

namespace kelvor::shell::gtk {

// The desktop program from start to exit: builds the services, joins or becomes the single running
// instance, shows the window "main" with the interface, the tray icon, and serves commands until the
// window is destroyed or "退出" is chosen. Returns the process's exit status (fatal start-up errors
// are written to standard error and end with a non-zero status).
int run_desktop_app(int argc, char** argv);

} // namespace kelvor::shell::gtk
