/*
 * Scans `files` from the front for an exact, case-sensitive path match; the first match wins, and
 * the result points into the span's storage.
 */
#include "shell/gtk/embedded_files.hpp"

namespace kelvor::shell::gtk {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

} // namespace kelvor::shell::gtk
