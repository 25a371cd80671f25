// Running velthane-host.exe as a user would, reading what it prints and the
// files it leaves behind.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/commands.h"
#include "tests/common/temp_dir.h"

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
// time. With out_path, standard output goes to that file or device instead.
// Standard input is empty, or with input the bytes of that file through a
// pipe (so the program cannot seek it); halfway, when given, runs once half of
// them have gone into the pipe, while the program reads it.
inline ProgramRun run_program(const std::string &args, const std::string &out_path = "",
                              const std::string &input = "",
                              const std::function<void()> &halfway = {}) {
    char path[MAX_PATH];
    std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    program = program.substr(0, program.find_last_of("\\/") + 1) + "velthane-host.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write = nullptr, out_read, out_write, err_read, err_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    if (input.empty()) {
        in_read = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    } else {
        CreatePipe(&in_read, &in_write, &inherit, 1 << 16);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    }
    if (!out_path.empty()) {
        CloseHandle(out_write);
        out_write = CreateFileW(utf8_to_wide(out_path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS, 0, nullptr);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    std::wstring command = utf8_to_wide("\"" + program + "\" " + args);
    ProgramRun run;
    const bool started = CreateProcessW(utf8_to_wide(program).c_str(), command.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(in_read);
    if (started) {
        std::thread feeder([&] {
            if (!in_write) return;
            if (std::FILE *f = _wfopen(utf8_to_wide(input).c_str(), L"rb")) {
                std::vector<char> buffer(1 << 16);
                const std::uintmax_t half = std::filesystem::file_size(utf8_to_wide(input)) / 2;
                std::uintmax_t sent = 0;
                size_t n;
                DWORD written;
                while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
                    if (!WriteFile(in_write, buffer.data(), DWORD(n), &written, nullptr)) break;
                    if (halfway && sent < half && sent + n >= half) halfway();
                    sent += n;
                }
                std::fclose(f);
            }
            CloseHandle(in_write);
        });
        std::thread err_reader([&] { run.err = read_pipe(err_read); });
        run.out = read_pipe(out_read);
        err_reader.join();
        feeder.join();
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.exit_code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else if (in_write) {
        CloseHandle(in_write);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    EXPECT_TRUE(started) << program;
    return run;
}

// Everything left to read from a file.
inline std::string read_rest(std::FILE *f) {
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    return s;
}

// What the scan command prints for a session already open.
inline std::string scan_output(Host &host, const ScanOptions &options) {
    std::FILE *out = std::tmpfile();
    scan_to_end(host, options, out, nullptr);
    std::rewind(out);
    std::string s = read_rest(out);
    std::fclose(out);
    return s;
}

// The numbers of the last "stops:" line of scan's output; {-1} without one.
inline std::vector<int> stops_of(const std::string &scan_out) {
    const size_t at = scan_out.rfind("stops: ");
    if (at == std::string::npos) return {-1};
    std::istringstream line(scan_out.substr(at + 7, scan_out.find('\n', at) - at - 7));
    std::vector<int> stops;
    for (int n; line >> n;) stops.push_back(n);
    return stops;
}

// The bytes of the file at path (UTF-8).
inline std::string read_file(const std::string &path) {
    std::string s;
    if (std::FILE *f = _wfopen(utf8_to_wide(path).c_str(), L"rb")) {
        s = read_rest(f);
        std::fclose(f);
    }
    return s;
}

// path in double quotes, for a command line.
inline std::string quoted(const std::string &path) { return "\"" + path + "\""; }
