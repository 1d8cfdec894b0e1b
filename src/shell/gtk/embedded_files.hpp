#pragma once

#include <span>
#include <string_view>

namespace kelvor::shell::gtk {

// One file built into the executable: its path inside the bundle ("/index.html") and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

// The interface bundle served from kelvor://app/ (generated at build time).
std::span<const EmbeddedFile> interface_bundle();

// The application icons ("/kelvor-toolbox-32.png" ...), for the window and the tray (generated at build time).
std::span<const EmbeddedFile> application_icons();

// The file with exactly this path, or nothing.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

} // namespace kelvor::shell::gtk
