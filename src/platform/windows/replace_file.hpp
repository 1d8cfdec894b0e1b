#pragma once

namespace kelvor::platform {

// ReplaceFileW as the file layer calls it: nonzero on success, else zero with the thread's last error
// set. `backup` receives the replaced file.
using ReplaceFileFunction = int (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// Test seam: the file layer calls `function` instead of ReplaceFileW, so that tests can bring about
// each of its documented failures; nullptr restores ReplaceFileW.
void set_replace_file_function(ReplaceFileFunction function);

} // namespace kelvor::platform
