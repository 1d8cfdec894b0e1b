#include "tools/working_directory.hpp"

#include "core/text.hpp"
#include "platform/folders.hpp"
#include "tools/launch.hpp"

namespace kelvor::tools {

namespace {

constexpr std::string_view folder_picker_script =
    "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); Add-Type -AssemblyName System.Windows.Forms; "
    "$d=New-Object System.Windows.Forms.FolderBrowserDialog; $d.Description='Select working directory'; "
    "$d.ShowNewFolderButton=$true; try { if($d.ShowDialog() -eq 'OK'){ [Console]::WriteLine($d.SelectedPath) } } "
    "finally { $d.Dispose() }";

} // namespace

Result<std::string> default_tool_directory() {
    const auto profile = platform::user_profile_dir();
    if (!profile) {
        return fail("无法读取用户目录");
    }
    return platform::path_text(*profile);
}

Result<std::optional<std::string>> select_tool_directory(const FolderChooser& choose) {
    auto chosen = choose();
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    if (!*chosen) {
        return std::optional<std::string>();
    }
    // A Linux file name is any bytes; the interface and the launch handle text. A name that is not
    // UTF-8 would reach them altered (U+FFFD) and fail later with a misleading message.
    if (text::invalid_utf8_position(**chosen)) {
        return fail("目录编码无效");
    }
    auto checked = check_working_directory(**chosen);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return std::optional(std::move(*checked));
}

platform::ProcessRequest folder_picker_request() {
    return {"powershell.exe",
            {"-NoProfile", "-NonInteractive", "-STA", "-Command", std::string(folder_picker_script)},
            std::nullopt,
            {},
            true};
}

Result<std::optional<std::string>> folder_picker_answer(const Result<platform::ProcessResult>& run) {
    if (!run) {
        return fail("无法打开目录选择器：" + run.error().message);
    }
    if (run->exit_code != 0) {
        return fail("目录选择器执行失败，请手动输入目录");
    }
    if (text::invalid_utf8_position(run->out)) {
        return fail("目录编码无效");
    }
    const auto folder = text::trim(run->out);
    if (folder.empty()) {
        return std::optional<std::string>();
    }
    return std::optional(std::string(folder));
}

Result<std::optional<std::string>> powershell_folder_picker() {
    // No time limit: the dialog stays open as long as the user leaves it open.
    return folder_picker_answer(platform::run_process(folder_picker_request()));
}

} // namespace kelvor::tools
