#pragma once

#include <string>

namespace kelvor::shell::win32 {

// The full path of this program's executable ("" when the system cannot tell).
std::wstring program_path();

} // namespace kelvor::shell::win32
