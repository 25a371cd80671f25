// Running velthane-host.exe as a user would, reading what it prints and the
// files it leaves behind.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/commands.h"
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
