// The host as a tool that tells the truth: any file name, write errors named,
// outputs that would overwrite an input refused, errors in words.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/outputs/output_file.h"
#include "tests/common/program.h"

namespace {

namespace fs = std::filesystem;

fs::path wide(const std::string &utf8) { return fs::path(utf8_to_wide(utf8)); }

std::string clip_path(const std::string &name) { return std::string(VELTHANE_TEST_CLIPS) + "\\" + name; }

std::string beside_test(const std::string &name) {
    char path[MAX_PATH];
    std::string self(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(wide(dir)))
        names.insert(wide_to_utf8(entry.path().filename().wstring()));
    return names;
}

// Names outside code page 932 reach every file the host opens or writes
// unchanged: the clip, the module, the table, the plot and the dump folder,
// and are printed as they are, in UTF-8.
TEST(TruthfulProgram, AnyFileNameForEveryInputAndOutput) {
    const std::vector<std::string> names = {"caf\xC3\xA9", "d\xC3\xBCmp", "\xE7\xB8\x9E",
                                            "\xF0\x9F\x8E\x9E", "with space"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        TempDir temp;
        const std::string clip = temp / (name + ".y4m"), module = temp / (name + ".auf");
        fs::copy_file(wide(clip_path("telecine.y4m")), wide(clip));
        fs::copy_file(wide(beside_test("velthane.auf")), wide(module));
        const std::string csv = temp / (name + ".csv"), svg = temp / (name + ".svg");
        const ProgramRun report = run_program("report " + quoted(clip) + " --module " + quoted(module) +
                                              " --csv " + quoted(csv) + " --svg " + quoted(svg));
        ASSERT_EQ(report.exit_code, DWORD(EXIT_DONE)) << report.err;
        EXPECT_NE(report.out.find(clip + ": "), std::string::npos) << report.out;
        EXPECT_NE(report.out.find("table: " + csv + "\n"), std::string::npos) << report.out;
        EXPECT_NE(report.out.find("plot: " + svg + "\n"), std::string::npos) << report.out;
        EXPECT_EQ(read_file(csv).rfind("frame,value\n0,\n", 0), 0u);
        EXPECT_NE(read_file(svg).find(name), std::string::npos) << "the plot's title names the clip";

        const std::string dump = temp / (name + " dump");
        const ProgramRun scan =
            run_program("scan " + quoted(clip) + " --module " + quoted(module) + " --dump " + quoted(dump));
        ASSERT_EQ(scan.exit_code, DWORD(EXIT_DONE)) << scan.err;
        EXPECT_NE(scan.out.find(" in " + dump + "\n"), std::string::npos) << scan.out;
        // Frame 2 is a stop, named with its value: frame-000002-v73.png.
        const std::set<std::string> pictures = names_in(dump);
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(),
                                [](const std::string &n) { return n.rfind("frame-000002-v", 0) == 0; }));
        // Nothing written under a name the ANSI code page made of it.
        EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{name + ".y4m", name + ".auf", name + ".csv",
                                                                 name + ".svg", name + " dump"}));
    }
}

// An output that names an input or another output, by any spelling, is bad
// usage found before any work: nothing is written and the input is intact.
TEST(TruthfulProgram, RefusesAnOutputThatWouldOverwriteAnInput) {
    TempDir temp;
    const std::string clip = temp / "clip.y4m";
    fs::copy_file(wide(clip_path("telecine.y4m")), wide(clip));
    const std::string before = read_file(clip);
    const std::string module = temp / "plug.auf";
    fs::copy_file(wide(beside_test("velthane.auf")), wide(module));
    const std::string out = temp / "out.csv";
    struct Case {
        std::string args, says;
    } cases[] = {
        {"report --csv " + quoted(out) + " --svg " + quoted(out), "name the same file"},
        {"report --csv " + quoted(out) + " --svg " + quoted(temp.path() + "\\.\\OUT.csv"), "name the same file"},
        {"report " + quoted(clip) + " --csv " + quoted(clip), "is the clip"},
        {"report " + quoted(clip) + " --svg " + quoted(temp.path() + "\\..\\" +
                                                       fs::path(temp.path()).filename().string() +
                                                       "\\Clip.Y4M"),
         "is the clip"},
        {"report --module " + quoted(module) + " --csv " + quoted(module), "is the module"},
        {"report --csv " + quoted(beside_test("velthane.auf")), "is the module"},
        {"gui " + quoted(clip) + " --screenshot " + quoted(clip), "is the clip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = run_program(c.args);
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_file(clip), before);
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"clip.y4m", "plug.auf"}));
    // Devices are no files to protect: both outputs may go to one.
    EXPECT_EQ(run_program("report --csv Z:\\dev\\null --svg /dev/null").exit_code, DWORD(EXIT_DONE));
}

// Values that are not whole numbers say so; nothing is measured.
TEST(TruthfulProgram, OptionValuesThatAreNotWholeNumbers) {
    struct Case {
        std::string args, says;
    } cases[] = {
        {"scan --threshold abc", "--threshold: the value abc is not a whole number"},
        {"report --threshold 1.5", "--threshold: the value 1.5 is not a whole number"},
        {"scan --gain 12x", "--gain: the value 12x is not a whole number"},
        {"measure --pitch abc", "--pitch: the value abc is not a whole number"},
        {"scan --threshold 257", "--threshold: the value 257 is out of range 0 to 256"},
        {"scan --threshold 99999999999999999999999", "is out of range 0 to 256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = run_program(c.args);
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("frame"), std::string::npos);
    }
}

// The gain from the plug-in's own 0 to the slider's top is accepted by every
// command with the sliders; 0 leaves the slider where the plug-in starts it,
// so it measures as no --gain does. Past either end: one line, no work.
TEST(TruthfulProgram, GainFromThePluginsOwnZeroToTheSlidersTop) {
    for (const int gain : {0, 1, 12}) {
        SCOPED_TRACE(gain);
        const ProgramRun run = run_program("check --threshold 1 --gain " + std::to_string(gain));
        EXPECT_EQ(run.exit_code, DWORD(EXIT_CHECK_OVER)) << run.err;
        EXPECT_NE(run.out.find(", threshold 1, gain " + std::to_string(gain) + ": "), std::string::npos) << run.out;
    }
    // check's gain goes with a threshold: without one it gives the combed frames.
    const ProgramRun alone = run_program("check --gain 5");
    EXPECT_EQ(alone.exit_code, DWORD(EXIT_BAD_INPUT));
    EXPECT_EQ(alone.err.rfind("velthane-host: check --gain needs --threshold", 0), 0u) << alone.err;
    for (const std::string command : {"scan", "report", "check --threshold 1"}) {
        SCOPED_TRACE(command);
        const ProgramRun plain = run_program(command), zero = run_program(command + " --gain 0");
        EXPECT_EQ(zero.exit_code, plain.exit_code);
        EXPECT_EQ(zero.out, plain.out);
        EXPECT_NE(zero.out, "");
    }
    for (const std::string command : {"scan", "report", "check", "gui"})
        for (const std::string value : {"13", "-1"}) {
            SCOPED_TRACE(command + " --gain " + value);
            const ProgramRun run = run_program(command + " --gain " + value);
            EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
            EXPECT_EQ(run.err, "velthane-host: --gain: the value " + value + " is out of range 0 to 12 (see --help)\n");
            EXPECT_EQ(run.out, "");
        }
}

// A module that cannot be loaded says why in words, never as an error number.
TEST(TruthfulProgram, ModuleFailuresInWords) {
    TempDir temp;
    const std::string text = temp / "text.auf", locked = temp / "locked.auf";
    write_file(text, "not a module\n");
    write_file(temp / "no-extension", "not a module either\n");
    fs::copy_file(wide(beside_test("velthane.auf")), wide(locked));
    const HANDLE lock = CreateFileW(utf8_to_wide(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    struct Case {
        std::string module, says;
    } cases[] = {
        {temp / "missing.auf", "No such file or directory"},
        {text, "not a 32-bit Windows DLL"},
        {temp / "no-extension", "not a 32-bit Windows DLL"},
        {temp.path(), "it is a directory"},
        {locked, "the file is in use by another program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        const ProgramRun run = run_program("measure --module " + quoted(c.module));
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
        EXPECT_NE(run.err.find(c.module + ": cannot load the plug-in (" + c.says + ")"), std::string::npos)
            << run.err;
        EXPECT_FALSE(std::regex_search(run.err, std::regex("error [0-9]|[0-9]{2,}\\)"))) << run.err;
    }
    CloseHandle(lock);
}

// Every command that fails to write its output exits 2 naming the real
// reason; a folder for pictures that cannot be written fails before the scan.
TEST(TruthfulProgram, WriteFailuresAreNamed) {
    struct Case {
        std::string args, out_path, says;
    } cases[] = {
        {"measure", "Z:\\dev\\full", "standard output: cannot write (No space left on device)"},
        {"scan", "Z:\\dev\\full", "standard output: cannot write (No space left on device)"},
        {"report", "Z:\\dev\\full", "standard output: cannot write (No space left on device)"},
        {"report --csv Z:\\dev\\full", "", "Z:\\dev\\full: cannot write (No space left on device)"},
        {"report --csv /dev/null --svg Z:\\dev\\full", "", "Z:\\dev\\full: cannot write (No space left on device)"},
        {"scan --dump Z:\\proc", "", "Z:\\proc: cannot write in the directory"},
        {"report --csv Z:\\etc\\passwd\\t.csv", "", "Z:\\etc\\passwd\\t.csv: cannot write (Z:\\etc\\passwd is a file, not a directory)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args + " > " + c.out_path);
        const ProgramRun run = run_program(c.args, c.out_path);
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
        EXPECT_NE(run.err.find("velthane-host: " + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("stops:"), std::string::npos) << run.out;
    }
}

// What a killed run leaves (a temporary file named for what it is) goes with
// the next run that writes the same output; a live run's stays: here a run
// reading its clip through a pipe, halfway through it.
TEST(TruthfulProgram, NextRunRemovesWhatAKilledRunLeft) {
    TempDir temp;
    const std::string csv = temp / "t.csv";
    write_file(temp / (partial_prefix("t.csv") + "4242"), "frame,value\n0,\n1,");
    ProgramRun second;
    std::set<std::string> during;
    const ProgramRun first = run_program("report - --csv " + quoted(csv), "", clip_path("telecine.y4m"), [&] {
        second = run_program("report --csv " + quoted(csv));
        during = names_in(temp.path());
    });
    EXPECT_EQ(second.exit_code, DWORD(EXIT_DONE)) << second.err;
    EXPECT_EQ(first.exit_code, DWORD(EXIT_DONE)) << first.err;
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(*during.rbegin(), "t.csv");
    EXPECT_EQ(during.begin()->rfind(partial_prefix("t.csv"), 0), 0u) << *during.begin();
    EXPECT_NE(*during.begin(), partial_prefix("t.csv") + "4242");
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"t.csv"}));
}

// measure says once, plainly, why frame 0 has no value, and the version names the commit.
TEST(TruthfulProgram, MeasureAtFrameZeroAndTheVersion) {
    const ProgramRun run = run_program("measure");
    EXPECT_EQ(run.exit_code, DWORD(EXIT_DONE));
    EXPECT_NE(run.out.find("\nframe 0: no value (it has no previous frame to compare with)\nframe 1: "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("failure"), std::string::npos) << run.out;
    const ProgramRun version = run_program("--version");
    EXPECT_EQ(version.exit_code, DWORD(EXIT_DONE));
    EXPECT_TRUE(std::regex_match(version.out, std::regex("velthane-host [0-9][0-9.]* \\(commit [^)]+\\)\n")))
        << version.out;
}

}  // namespace
