#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "commands/services.hpp"

namespace kelvor::shell::gtk {

// The desktop's folder chooser. The returned picker is called on a blocking-pool thread; it runs the
// dialog on the main thread, over the window `parent()` answers (if any), and waits for the choice.
FolderPicker make_folder_picker(std::function<GtkWindow*()> parent);

} // namespace kelvor::shell::gtk
