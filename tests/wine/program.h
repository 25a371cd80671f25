// Running velthane-host.exe as a user would, and the files it leaves behind.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "host/commands.h"

struct ProgramRun {
    DWORD exit_code = DWORD(-1);
    std::string out, err;
};

inline std::string read_pipe(HANDLE pipe) {
    std::string s;
    char buffer[4096];
    DWORD n;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) s.append(buffer, n);
    return s;
}

// Runs velthane-host.exe (beside this test) with args (UTF-8, passed as the
// wide command line), standard output and error to pipes read at the same
// time, standard input empty. With out_path, standard output goes to that
// file or device instead.
inline ProgramRun run_program(const std::string &args, const std::string &out_path = "") {
    char path[MAX_PATH];
    std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    program = program.substr(0, program.find_last_of("\\/") + 1) + "velthane-host.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    if (!out_path.empty()) {
        CloseHandle(out_write);
        out_write = CreateFileW(utf8_to_wide(out_path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS, 0, nullptr);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    std::wstring command = utf8_to_wide("\"" + program + "\" " + args);
    ProgramRun run;
    const bool started = CreateProcessW(utf8_to_wide(program).c_str(), command.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(nul);
    if (started) {
        std::thread err_reader([&] { run.err = read_pipe(err_read); });
        run.out = read_pipe(out_read);
        err_reader.join();
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.exit_code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    EXPECT_TRUE(started) << program;
    return run;
}

// What the scan command prints for a session already open.
inline std::string scan_output(Host &host, const ScanOptions &options) {
    std::FILE *out = std::tmpfile();
    scan_to_end(host, options, out, nullptr);
    std::rewind(out);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) s.append(buffer, n);
    std::fclose(out);
    return s;
}

// A directory of this test's own, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> count{0};
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path_ = std::string(base) + "velthane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(count++);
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
    std::string operator/(const std::string &name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// The bytes of the file at path (UTF-8).
inline std::string read_file(const std::string &path) {
    std::string s;
    if (std::FILE *f = _wfopen(utf8_to_wide(path).c_str(), L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        std::fclose(f);
    }
    return s;
}

// path in double quotes, for a command line.
inline std::string quoted(const std::string &path) { return "\"" + path + "\""; }
