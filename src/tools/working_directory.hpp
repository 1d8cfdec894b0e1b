#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/process.hpp"

namespace kelvor::tools {

// The user's profile folder, offered as the working directory before the user picks one.
Result<std::string> default_tool_directory();

// Shows a folder chooser: the chosen folder, or nothing when the user cancelled.
using FolderChooser = std::function<Result<std::optional<std::string>>()>;

// Asks the user for a folder and accepts it only when it is valid UTF-8 ("目录编码无效" otherwise) and
// passes check_working_directory; nothing when the user cancelled.
Result<std::optional<std::string>> select_tool_directory(const FolderChooser& choose);

// Windows: the hidden PowerShell run that shows the folder browser and prints the chosen folder.
platform::ProcessRequest folder_picker_request();

// Windows: reads the folder picker's run: the chosen folder, nothing when the user cancelled, or the
// message for a failed run.
Result<std::optional<std::string>> folder_picker_answer(const Result<platform::ProcessResult>& run);

// Windows: the folder chooser above, run until the user closes it.
Result<std::optional<std::string>> powershell_folder_picker();

} // namespace kelvor::tools
