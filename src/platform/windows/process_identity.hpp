#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace kelvor::platform {

// The full path of this program's own file; empty when the system cannot tell.
std::wstring program_path();

// The SID of the user `process` runs as, as the SID's own bytes; nothing when its token cannot be read.
std::optional<std::string> process_user_sid(HANDLE process);

// A SID's bytes in their text form ("S-1-5-21-…"); nothing when they are not a SID.
std::optional<std::wstring> sid_text(const std::string& sid);

} // namespace kelvor::platform
