// A directory of a test's own under the system's temporary directory, removed
// with everything in it; for the native and the Wine tests alike.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

class TempDir {
public:
    TempDir() {
        static std::atomic<int> count{0};
#ifdef _WIN32
        const unsigned long pid = GetCurrentProcessId();
#else
        const unsigned long pid = (unsigned long)getpid();
#endif
        path_ = (std::filesystem::temp_directory_path() /
                 ("velthane-test-" + std::to_string(pid) + "-" + std::to_string(count++)))
                    .string();
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // name inside the directory, with the system's separator.
    std::string operator/(const std::string &name) const {
#ifdef _WIN32
        return path_ + "\\" + name;
#else
        return path_ + "/" + name;
#endif
    }

    // Writes a file of these bytes inside the directory; returns its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

private:
    std::string path_;
};
