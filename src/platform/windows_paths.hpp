#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Windows path rules as pure text functions, so that the lookup of programs can be checked on every
// system with the file test passed in.
namespace kelvor::platform::windows_paths {

// The extensions tried after a bare program name: PATHEXT when set, else ".EXE;.CMD;.BAT;.COM". Split
// at every ";" keeping empty pieces (an empty piece means the bare name), each lower-cased (ASCII).
std::vector<std::string> split_pathext(const std::optional<std::string>& pathext);

// The entries of a PATH value: ";" separates entries, a double-quoted stretch may hold ";", the quotes
// are removed, and empty entries stay.
std::vector<std::string> split_path_list(std::string_view path);

// The search path made from the system's and the user's Path values of the registry (machine first, as
// Windows builds it for a new logon) followed by the entries of `process` (this process's PATH) that
// neither holds, so that a folder a parent program put on the path is kept. Entries compare without
// regard to ASCII case or a trailing separator; empty entries are dropped; an entry holding ";" is
// quoted.
std::string merge_search_path(std::string_view machine, std::string_view user, std::string_view process);

// True when the name has a folder part, a drive prefix or a root, so that it is looked at directly
// before the search.
bool has_folder_part(std::string_view name);

// "dir" and "name" joined with one backslash (none when dir is empty or already ends in a separator).
std::string join(std::string_view dir, std::string_view name);

// The program lookup: a name with a folder part that names an existing file is returned as it is;
// otherwise every absolute folder of PATH in order and, within each folder, every extension in order,
// the first existing file wins. Empty and relative entries are skipped: the current folder is never
// searched. The candidate is returned as built, extension in lower case. No PATH: nothing.
std::optional<std::string> find_executable(std::string_view name, const std::optional<std::string>& path,
                                           const std::optional<std::string>& pathext,
                                           const std::function<bool(const std::string&)>& is_file);

// What the system says about a name looked at as a program (Windows).
struct FileFacts {
    // The name could be opened with every link followed; `directory` then tells what it led to.
    bool opened = false;
    bool directory = false;
    // The tag of the reparse point the name itself is (links not followed); 0 when it is none.
    unsigned long reparse_tag = 0;
};

// The reparse tag of an app execution alias (wt.exe, winget.exe under WindowsApps).
inline constexpr unsigned long app_execution_alias_tag = 0x8000001BUL;

// True for an existing regular file after following links. An app execution alias cannot be opened,
// yet it runs, so it counts too; any other link that cannot be followed (a dangling symbolic link, a
// junction to nowhere) does not.
bool counts_as_program(const FileFacts& facts);

// The lower-cased extension of the last path component: the text after its last ".", unless that dot
// is the first character of the component. Empty when there is none.
std::string extension(std::string_view path);

// True for a ".cmd" or ".bat" file, which runs through cmd.exe.
bool is_batch_script(std::string_view path);

// True for an absolute path: a drive letter, a colon and a separator ("C:\work"), or a UNC prefix
// ("\\server\share\..." or "\\?\..."). "C:work" and "\work" are not absolute.
bool is_absolute(std::string_view path);

} // namespace kelvor::platform::windows_paths
