/*
 * Writes the bash, zsh and fish completion scripts from the subcommand table, the tool catalogue
 * and the command table. `places()` flattens those into one entry for each subcommand path, and
 * each generator turns every entry into a branch or a group of rules in its shell's language.
 * Candidate words are therefore fixed when the script is written. File and folder names come from
 * the shell, and WSL distributions from running `kelvor` again, at the moment of completion.
 */
#include "cli/completion.hpp"

#include <algorithm>
#include <vector>

#include "cli/subcommands.hpp"
#include "cli/wsl_targets.hpp"
#include "commands/command_table.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::cli {

namespace {

// An empty `description` means none: zsh then gets the bare word and fish no `-d`. The bash script
// uses the words alone.
struct Candidate {
    std::string word;
    std::string description;
};

// `name` keeps its dashes, and the fish generator tells short from long by its length. `value` has
// a meaning only when `takes_value` is set.
struct Option {
    std::string name; // "--dir", "-V"
    std::string description;
    bool takes_value = false;
    Operand value = Operand::none;
};

// What the shell may offer after the words of one subcommand path ("", "keys", "keys create").
struct Place {
    std::string path;
    std::vector<Candidate> words; // fixed candidates for the next word
    // The generators act on this only for files and folders; the other kinds have already been
    // expanded into `words`.
    Operand operand = Operand::none;
    std::vector<Option> options;
};

// Expands an operand kind into the words known when the script is generated. Kinds without a fixed
// list give an empty result.
std::vector<Candidate> operand_words(Operand operand) {
    std::vector<Candidate> words;
    switch (operand) {
    case Operand::tool:
        for (const auto& tool : tools::catalogue()) {
            words.push_back({std::string(tool.id), std::string(tool.name)});
        }
        break;
    case Operand::configurable_tool:
        for (const auto& tool : tools::catalogue()) {
            if (tool.supports_config()) {
                words.push_back({std::string(tool.id), std::string(tool.name)});
            }
        }
        break;
    case Operand::command:
        for (const auto& command : shell::command_table()) {
            words.push_back({std::string(command.name), ""});
        }
        break;
    case Operand::subcommand:
        for (const auto& subcommand : subcommands()) {
            // `keys create` is cut to `keys`; for a one-word name `find` returns `npos` and
            // `substr` keeps all of it. The duplicate test then leaves one entry for a group,
            // described by the summary of its first subcommand in the table.
            const std::string word(subcommand.name.substr(0, subcommand.name.find(' ')));
            if (std::ranges::find(words, word, &Candidate::word) == words.end()) {
                words.push_back({word, std::string(subcommand.summary)});
            }
        }
        break;
    case Operand::shell:
        words = {{"bash", ""}, {"zsh", ""}, {"fish", ""}};
        break;
    // These have no words that could be written in advance. They are listed in place of a default,
    // so a compiler can point out a new kind that is not handled.
    case Operand::none:
    case Operand::file:
    case Operand::directory:
    case Operand::wsl_distro:
        break;
    }
    return words;
}

// The options of a subcommand with the description its help gives them.
std::vector<Option> options_of(const Subcommand& subcommand) {
    std::vector<Option> options;
    for (const auto& accepted : subcommand.options) {
        const std::string name = "--" + std::string(accepted.name);
        std::string description;
        for (const auto& [shown, text] : subcommand.option_help) {
            // `--dir` has to match the help entry `--dir <目录>`. The space after the name keeps a
            // shorter option from matching a longer one, as `--key` would match `--key-id <ID>`.
            // With no match the description stays empty.
            if (shown == name || shown.starts_with(name + " ")) {
                description = text;
            }
        }
        options.push_back({name, description, accepted.takes_value, accepted.value});
    }
    // `--json` and `--help` are not in the subcommand's own option list, so they are added here.
    if (subcommand.json) {
        options.push_back({"--json", "输出供脚本读取的 JSON"});
    }
    options.push_back({"--help", "显示此帮助"});
    return options;
}

// The first entry has an empty path and stands for the position right after `kelvor`. The rest
// follow the order of the subcommand table.
std::vector<Place> places() {
    std::vector<Place> result;
    Place top;
    top.words = operand_words(Operand::subcommand);
    top.options = {{"--help", "显示帮助"}, {"-h", "显示帮助"}, {"--version", "显示版本"}, {"-V", "显示版本"}};
    result.push_back(top);
    for (const auto& subcommand : subcommands()) {
        Place place{std::string(subcommand.name), operand_words(subcommand.operand), subcommand.operand,
                    options_of(subcommand)};
        // A group alone lists, and its next word may also name one of its actions.
        const std::string_view group = subcommand.name.substr(0, subcommand.name.find(' '));
        // For `keys list`, a second entry with the path `keys` is made from a copy, so a bare
        // `keys` offers the same operands and options as the listing. The group's action names,
        // `list` among them, go in front of its words. A one-word name such as `status` never
        // equals `status list` and gets a single entry.
        if (subcommand.name == std::string(group) + " list") {
            Place alone = place;
            alone.path = std::string(group);
            std::vector<Candidate> actions;
            for (const auto& other : subcommands()) {
                if (other.name.starts_with(std::string(group) + " ")) {
                    actions.push_back({std::string(other.name.substr(group.size() + 1)), std::string(other.summary)});
                }
            }
            alone.words.insert(alone.words.begin(), actions.begin(), actions.end());
            result.push_back(alone);
        }
        result.push_back(place);
    }
    return result;
}

// The paths of two words ("keys create"), which the scripts recognise before anything else.
std::vector<std::string> two_word_paths() {
    // The bash generator joins these into the pattern of one case arm, and an arm needs a pattern,
    // so the table must hold at least one name of two words.
    std::vector<std::string> paths;
    for (const auto& subcommand : subcommands()) {
        if (subcommand.name.find(' ') != std::string_view::npos) {
            paths.emplace_back(subcommand.name);
        }
    }
    return paths;
}

// Quoted for a POSIX-style shell (bash, zsh) or for fish, between single quotes.
std::string single_quoted(std::string_view text, bool fish) {
    // For `it's` the result is `'it'\''s'` in bash and zsh, where the quote has to be closed and
    // reopened, and `'it\'s'` in fish. Fish also reads a backslash as an escape between single
    // quotes, so it is doubled there, while the other two take it literally.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += fish ? "\\'" : "'\\''";
        } else if (c == '\\' && fish) {
            quoted += "\\\\";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (const auto& item : items) {
        // The separator depends on whether text has been gathered yet, so empty items at the start
        // add none.
        text += (text.empty() ? "" : std::string(separator)) + item;
    }
    return text;
}

std::string bash_script() {
    // `COMP_WORDS[0]` is the command and `COMP_CWORD` the index of the word being typed. At index
    // 1 `sub` stays empty and selects the top entry; for `kelvor keys cr` the index is 2 and `sub`
    // is `keys`; from index 3 on, the first two words are tried as a pair. The word under the
    // cursor is thus never taken as part of the path.
    std::string s = "# bash completion for kelvor, written by `kelvor completion bash`.\n"
                    "_kelvor() {\n"
                    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} sub=\"\"\n"
                    "    if ((COMP_CWORD > 1)); then\n"
                    "        sub=${COMP_WORDS[1]}\n"
                    "        if ((COMP_CWORD > 2)); then\n"
                    "            case \"$sub ${COMP_WORDS[2]}\" in\n";
    std::vector<std::string> quoted_paths;
    for (const auto& path : two_word_paths()) {
        quoted_paths.push_back("\"" + path + "\"");
    }
    // Only known pairs extend `sub`. In `kelvor launch codex --` the pair is no path, so `sub`
    // remains `launch`.
    s += "            " + joined(quoted_paths, " | ") + ") sub=\"$sub ${COMP_WORDS[2]}\" ;;\n";
    s += "            esac\n"
         "        fi\n"
         "    fi\n"
         "    local words=\"\" options=\"\" operand=\"\"\n"
         "    case \"$sub\" in\n";
    for (const auto& place : places()) {
        s += "    \"" + place.path + "\")\n";
        // Options with a value are sorted by what that value is, so that each group can share one
        // case arm. Switches are left out, since the word after them is an ordinary one.
        std::vector<std::string> directory_options;
        std::vector<std::string> file_options;
        std::vector<std::string> distro_options;
        std::vector<std::string> text_options;
        for (const auto& option : place.options) {
            if (!option.takes_value) {
                continue;
            }
            (option.value == Operand::directory    ? directory_options
             : option.value == Operand::file       ? file_options
             : option.value == Operand::wsl_distro ? distro_options
                                                   : text_options)
                .push_back(option.name);
        }
        // The previous word is examined before anything else, because after such an option the
        // current word is its value. Every arm returns, which keeps operands from being offered
        // there. Each arm is written only when its group has names, as an arm without a pattern
        // would be a syntax error.
        if (!directory_options.empty() || !file_options.empty() || !distro_options.empty() || !text_options.empty()) {
            s += "        case \"$prev\" in\n";
            if (!distro_options.empty()) {
                // Runs the same program the user typed to list the distributions during
                // completion; its error output is dropped so that it cannot disturb the prompt.
                s += "        " + joined(distro_options, " | ") +
                     ")\n            mapfile -t COMPREPLY < <(compgen -W \"$(\"${COMP_WORDS[0]}\" " +
                     std::string(complete_wsl_word) + " 2>/dev/null)\" -- \"$cur\")\n            return ;;\n";
            }
            if (!directory_options.empty()) {
                s += "        " + joined(directory_options, " | ") +
                     ")\n            compopt -o filenames 2>/dev/null\n"
                     "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n            return ;;\n";
            }
            if (!file_options.empty()) {
                s += "        " + joined(file_options, " | ") +
                     ")\n            compopt -o filenames 2>/dev/null\n"
                     "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n            return ;;\n";
            }
            if (!text_options.empty()) {
                // Free text such as a key ID cannot be guessed, so the reply is emptied and
                // nothing is suggested.
                s += "        " + joined(text_options, " | ") + ") COMPREPLY=(); return ;;\n";
            }
            s += "        esac\n";
        }
        std::vector<std::string> words;
        for (const auto& word : place.words) {
            words.push_back(word.word);
        }
        std::vector<std::string> options;
        for (const auto& option : place.options) {
            options.push_back(option.name);
        }
        const char* operand = place.operand == Operand::file        ? "file"
                              : place.operand == Operand::directory ? "directory"
                                                                    : "";
        // The words land in a double-quoted string that `compgen -W` splits again at spaces. They
        // must therefore contain no spaces, quotes or dollar signs, which is why the descriptions
        // are not included.
        s += "        words=\"" + joined(words, " ") + "\" options=\"" + joined(options, " ") +
             "\" operand=" + operand + " ;;\n";
    }
    // An unknown subcommand gets no suggestions. For a known one, a leading dash is tested before
    // the operand kind, so options stay reachable where a file or folder is expected.
    s += "    *) return 0 ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         "    elif [[ $operand == file ]]; then\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "    elif [[ $operand == directory ]]; then\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
         "    else\n"
         "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
         "    fi\n"
         "}\n"
         "complete -F _kelvor kelvor\n";
    return s;
}

// A zsh array of "word:description" items for _describe.
std::string zsh_described(const std::vector<std::pair<std::string, std::string>>& items) {
    // `_describe` splits an item at its first unescaped colon, so colons in the word are escaped
    // and those in the description may stay. The word `a:b` with the description `c` becomes
    // `'a\:b:c'`.
    std::vector<std::string> quoted;
    for (const auto& [word, description] : items) {
        std::string escaped;
        for (const char c : word) {
            escaped += c == ':' ? std::string("\\:") : std::string(1, c);
        }
        quoted.push_back(single_quoted(description.empty() ? escaped : escaped + ":" + description, false));
    }
    return "(" + joined(quoted, " ") + ")";
}

std::string zsh_script() {
    // The `#compdef` line has to come first, because zsh reads it there to learn which command the
    // file serves. `words` counts from 1 with the command at 1, so the indexes are one higher than
    // in bash: in `kelvor keys create --` the cursor word is number 4, and words 2 and 3 form the
    // path.
    std::string s = "#compdef kelvor\n"
                    "# zsh completion for kelvor, written by `kelvor completion zsh`.\n"
                    "_kelvor() {\n"
                    "    local cur=${words[CURRENT]} prev=${words[CURRENT-1]} sub=\"\" operand=\"\"\n"
                    "    local -a candidates options\n"
                    "    if ((CURRENT > 2)); then\n"
                    "        sub=${words[2]}\n"
                    "        if ((CURRENT > 3)); then\n"
                    "            case \"$sub ${words[3]}\" in\n";
    std::vector<std::string> quoted_paths;
    for (const auto& path : two_word_paths()) {
        quoted_paths.push_back("\"" + path + "\"");
    }
    s += "            (" + joined(quoted_paths, "|") + ") sub=\"$sub ${words[3]}\" ;;\n";
    s += "            esac\n"
         "        fi\n"
         "    fi\n"
         "    case \"$sub\" in\n";
    for (const auto& place : places()) {
        s += "    (\"" + place.path + "\")\n";
        // Unlike in bash, each option gets an arm of its own, so no grouping is needed, and the
        // inner case is left out when there are no arms.
        std::vector<std::string> arms;
        for (const auto& option : place.options) {
            if (!option.takes_value) {
                continue;
            }
            // Each action ends in a return, so operand words are not added after an option that
            // wants a value. For distributions, `(f)` splits the output at line ends only, which
            // keeps a name with spaces whole. `return 1` tells zsh that there are no matches for
            // free text.
            const std::string action =
                option.value == Operand::directory ? "_directories; return"
                : option.value == Operand::file    ? "_files; return"
                : option.value == Operand::wsl_distro
                    ? "compadd -- ${(f)\"$(${words[1]} " + std::string(complete_wsl_word) + " 2>/dev/null)\"}; return"
                    : "return 1";
            arms.push_back("        (" + option.name + ") " + action + " ;;\n");
        }
        if (!arms.empty()) {
            s += "        case \"$prev\" in\n" + joined(arms, "") + "        esac\n";
        }
        std::vector<std::pair<std::string, std::string>> words;
        for (const auto& word : place.words) {
            words.emplace_back(word.word, word.description);
        }
        std::vector<std::pair<std::string, std::string>> options;
        for (const auto& option : place.options) {
            options.emplace_back(option.name, option.description);
        }
        const char* operand = place.operand == Operand::file        ? "file"
                              : place.operand == Operand::directory ? "directory"
                                                                    : "";
        // `zsh_described` supplies the parentheses, so both assignments create arrays, as
        // `_describe` expects. It is given their names, not their contents.
        s += "        candidates=" + zsh_described(words) + "\n        options=" + zsh_described(options) +
             "\n        operand=" + operand + " ;;\n";
    }
    // The final call is needed because zsh runs the whole file as the function's body on first
    // use: that run defines `_kelvor`, and without the call the first completion would offer
    // nothing.
    s += "    (*) return 1 ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        _describe -t options 'option' options\n"
         "    elif [[ $operand == file ]]; then\n"
         "        _files\n"
         "    elif [[ $operand == directory ]]; then\n"
         "        _directories\n"
         "    else\n"
         "        _describe -t values 'kelvor' candidates\n"
         "    fi\n"
         "}\n"
         "_kelvor \"$@\"\n";
    return s;
}

std::string fish_script() {
    // `commandline -opc` gives the finished words before the cursor and leaves out the one being
    // typed. With `kelvor keys cr` there are two, so the path is `keys`; once `create` is finished
    // there are three, and the pair is looked up in the list appended by the loop below.
    std::string s = "# fish completion for kelvor, written by `kelvor completion fish`.\n"
                    "# The subcommand being completed: \"\", \"status\", \"keys\", \"keys create\", ...\n"
                    "function __kelvor_subcommand\n"
                    "    set -l words (commandline -opc)\n"
                    "    set -l sub \"\"\n"
                    "    if test (count $words) -ge 2\n"
                    "        set sub $words[2]\n"
                    "        if test (count $words) -ge 3; and contains -- \"$words[2] $words[3]\"";
    for (const auto& path : two_word_paths()) {
        s += " " + single_quoted(path, true);
    }
    // The global `-f` turns off fish's own file suggestions for `kelvor`. Places and options that
    // do want files have to turn them on again with `-F`.
    s += "\n"
         "            set sub \"$words[2] $words[3]\"\n"
         "        end\n"
         "    end\n"
         "    echo $sub\n"
         "end\n"
         "function __kelvor_in\n"
         "    set -l sub (__kelvor_subcommand)\n"
         "    test \"$sub\" = \"$argv[1]\"\n"
         "end\n"
         "complete -c kelvor -f\n";
    for (const auto& place : places()) {
        // Quoted twice, because fish first reads the `-n` argument and later runs it as a command.
        // The path `keys create` becomes `'__kelvor_in \'keys create\''`, and the inner quotes
        // keep both words in one argument. For the top entry they also preserve the empty
        // argument.
        const std::string condition = " -n " + single_quoted("__kelvor_in " + single_quoted(place.path, false), true);
        for (const auto& word : place.words) {
            s += "complete -c kelvor" + condition + " -a " + single_quoted(word.word, true);
            if (!word.description.empty()) {
                s += " -d " + single_quoted(word.description, true);
            }
            s += "\n";
        }
        if (place.operand == Operand::file) {
            s += "complete -c kelvor" + condition + " -F\n";
        } else if (place.operand == Operand::directory) {
            s += "complete -c kelvor" + condition + " -a '(__fish_complete_directories (commandline -ct))'\n";
        }
        for (const auto& option : place.options) {
            // A dash and one letter, as in `-V`, make two characters and become `-s V`; `--dir`
            // loses both dashes and becomes `-l dir`.
            const bool short_form = option.name.size() == 2;
            s += "complete -c kelvor" + condition + (short_form ? " -s " : " -l ") +
                 option.name.substr(short_form ? 1 : 2);
            if (option.takes_value) {
                // `-x` demands a value and rules out files, so only the list after `-a` is
                // offered, or nothing for free text. For files, `-r` demands the value and `-F`
                // lets file names in.
                s += option.value == Operand::directory ? " -x -a '(__fish_complete_directories (commandline -ct))'"
                     : option.value == Operand::file    ? " -r -F"
                     : option.value == Operand::wsl_distro
                         ? " -x -a '(kelvor " + std::string(complete_wsl_word) + " 2>/dev/null)'"
                         : " -x";
            }
            if (!option.description.empty()) {
                s += " -d " + single_quoted(option.description, true);
            }
            s += "\n";
        }
    }
    return s;
}

} // namespace

// The name must match exactly, with no paths or capitals. The same three names stand in
// `operand_words` under `Operand::shell` and in the error text, so a new shell has to be added in
// each of these places.
Result<std::string> completion_script(std::string_view shell) {
    if (shell == "bash") {
        return bash_script();
    }
    if (shell == "zsh") {
        return zsh_script();
    }
    if (shell == "fish") {
        return fish_script();
    }
    return fail("不支持的 shell：" + std::string(shell) + "（可选 bash、zsh、fish）");
}

} // namespace kelvor::cli
