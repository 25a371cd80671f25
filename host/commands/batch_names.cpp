// The names of a batch's outputs, from the patterns the user gives.
#include <windows.h>

#include "host/commands/batch.h"
#include "host/system/text.h"
#include "host/system/unix_files.h"

namespace {

bool ends_with_slash(const std::string &path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

bool is_existing_folder(const std::string &path) {
    // Where unix_files is available its answer is final; a path it gives no Unix name for counts
    // as no folder.
    if (unix_files::available()) {
        const std::string unix_path = unix_files::path_of(path);
        unix_files::Status st;
        return !unix_path.empty() && unix_files::status(unix_path, st, true) >= 0 &&
               st.type() == unix_files::FOLDER;
    }
    const DWORD attributes = GetFileAttributesW(utf8_to_wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Drops the folders and the last extension only: "clips/tape.01.avi" gives "tape.01".
std::string clip_stem(const std::string &clip_name) {
    if (clip_name == "-" || clip_name == "<stdin>" || clip_name == "standard input") return "stdin";
    std::string base = clip_name;
    while (ends_with_slash(base)) base.pop_back();
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const std::size_t dot = base.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension, so ".tape" stays whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    // Nothing is left of a name made of slashes alone, such as "/".
    return base.empty() ? "clip" : base;
}

// A pattern with {name} is the whole path and gets no extension added: "out/{name}.csv" with stem
// "tape" gives "out/tape.csv". The extension is used only where the pattern is a folder.
std::string output_path(const std::string &pattern, const std::string &stem, const std::string &extension) {
    static const std::string NAME = "{name}";
    if (pattern.find(NAME) != std::string::npos) {
        std::string path;
        std::size_t from = 0;
        // The search moves on in the pattern, not in the result, so a stem that itself contains
        // {name} is not expanded again.
        for (std::size_t at; (at = pattern.find(NAME, from)) != std::string::npos; from = at + NAME.size())
            path += pattern.substr(from, at - from) + stem;
        return path + pattern.substr(from);
    }
    if (ends_with_slash(pattern)) return pattern + stem + extension;
    if (!pattern.empty() && pattern != "-" && is_existing_folder(pattern)) return pattern + "/" + stem + extension;
    // A plain file name comes back unchanged, the same for every stem.
    return pattern;
}
