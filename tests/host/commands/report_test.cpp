// `velthane-host report`: the values it reads, the stops it marks, the table
// and the plot, and the program's command line as a user meets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "host/commands/report.h"
#include "tests/common/navigation.h"
#include "tests/common/program.h"

namespace {

// Keeps a document for xmllint, which the test host.svg_well_formed runs on
// every file kept here once the tests of this program have run.
void keep_for_xmllint(const std::string &name, const std::string &document) {
    const std::string path = std::string(VELTHANE_XML_DIR) + "\\" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    const bool written = std::fwrite(document.data(), 1, document.size(), f) == document.size();
    EXPECT_TRUE(std::fclose(f) == 0 && written) << path;
}

// The frames the plot marks, in order, and whether each is marked as above the threshold.
std::vector<std::pair<int, bool>> marks_of(const std::string &svg) {
    static const std::regex mark("<circle class=\"(stop|end)\"[^>]*><title>frame ([0-9]+):");
    std::vector<std::pair<int, bool>> marks;
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), mark); m != std::sregex_iterator(); ++m)
        marks.emplace_back(std::stoi((*m)[2]), (*m)[1] == "stop");
    return marks;
}

// Values per frame from CSV text; -1 for an empty value.
std::vector<int> csv_values(const std::string &csv) {
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "frame,value");
    std::vector<int> values;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        EXPECT_EQ(line.substr(0, comma), std::to_string(values.size()));
        const std::string v = line.substr(comma + 1);
        values.push_back(v.empty() ? -1 : std::stoi(v));
    }
    return values;
}

// ---- the stops ------------------------------------------------------------------

// The stops a report marks are exactly those scan reports, for the settings
// given, whether the clip ends on a value above the threshold or not.
TEST(ReportStops, AreTheStopsOfScan) {
    struct Case {
        const char *name;
        std::function<std::unique_ptr<Clip>()> clip;
        ScanOptions options;
    };
    auto valued = [](int n, std::map<int, int> values) {
        return [=] { return valued_clip(n, values); };
    };
    const Case cases[] = {
        {"sample", make_sample_clip, {}},
        {"sample, threshold 100", make_sample_clip, {100, {}, true}},
        {"sample, gain 12, threshold 256", make_sample_clip, {256, 12, true}},
        {"valued", valued(12, {{3, 2}, {4, 1}, {7, 3}}), {}},
        {"valued, threshold 0", valued(12, {{3, 2}, {4, 1}, {7, 3}}), {0, {}, true}},
        {"valued, threshold 2", valued(12, {{3, 2}, {4, 1}, {7, 3}}), {2, {}, true}},
        {"valued, gain 12", valued(12, {{3, 2}, {4, 1}, {7, 3}}), {{}, 12, false}},
        {"ends above the threshold", valued(8, {{2, 3}, {7, 3}}), {}},
        {"nothing above the threshold", valued(10, {}), {}},
        {"two frames", valued(2, {}), {}},
        {"one frame", valued(1, {}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host measured(c.clip());
        const Report report = measure_clip(measured, c.options);
        Host scanned(c.clip());
        EXPECT_EQ(scan_stops(report), stops_of(scan_output(scanned, c.options)));
        EXPECT_EQ(report.threshold, scanned.filter().track[0]);
        EXPECT_EQ(report.gain, scanned.filter().track[1]);
    }
}

// Where the plug-in fails the value is empty: at frame 0 and, with frame 5's
// image missing from the cache, at frame 6, which is measured against it.
TEST(ReportValues, EmptyWhereThePluginFails) {
    Host host(valued_clip(8, {{3, 2}}));
    host.hooks.missing = {5};
    const Report report = measure_clip(host, {});
    const std::vector<std::optional<int>> expected = {{}, 0, 0, 2, 0, 0, {}, 0};
    EXPECT_EQ(report.values, expected);
    EXPECT_EQ(csv_header() + csv_row(0, {}) + csv_row(3, 2), "frame,value\n0,\n3,2\n");
}

// ---- the summary ------------------------------------------------------------------

// What the summary says holds for the values it was made from: "no frame over"
// and "every frame over" only when the suggested sliders make them so, the
// expected wrong stops and misses those of that scan against the labels, the
// margin called thin exactly where it is, a decline's reason on both lines.
TEST(ReportSummary, SaysOnlyWhatTheValuesShow) {
    auto repeat = [](const std::string &s, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += s;
        return out;
    };
    // Frame n from letter n - 1: 'e' even, 'u' uneven, 'o' an even pair as
    // high as the uneven ones; crafted pairs tell each frame what it is made as.
    struct Case {
        const char *name;
        std::string pattern;
        bool measured;
        const char *verdict;  // the summary's first words
    };
    const Case cases[] = {
        {"progressive", repeat("e", 99), true, "verdict: progressive: nothing to do\n"},
        // Frame 51 combed: it and the clean frame after it pair unevenly.
        {"progressive with a combed frame", repeat("e", 50) + "uu" + repeat("e", 47), true,
         "verdict: progressive, 1 combed frame: 51: fix these frames\n"},
        {"interlaced", repeat("u", 99), true, "verdict: combed: deinterlace (100 combed frames)\n"},
        {"pulldown with even pairs as high as uneven ones", repeat("eeuuu", 9) + "oeuuu" + repeat("eeuuu", 9), true,
         "verdict: pulldown 3:2, phase 3: inverse telecine, phase 3 (38 combed frames, two in every five)\n"},
        {"2:3:3:2", repeat("eeuue", 20), true,
         "verdict: pulldown 2:3:3:2, phase 3: inverse telecine, phase 3 (20 combed frames, one in every five)\n"},
        {"no crafted pairs, no cadence", repeat("e", 99), false, "verdict: undecided: frames 0-99 keep no cadence"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Values fine{std::nullopt};
        std::vector<Reference> refs;
        for (size_t i = 0; i < c.pattern.size(); ++i) {
            const int n = int(i) + 1, wobble = int(i * 7919 % 300);
            const int v = c.pattern[i] == 'e' ? 2000 + wobble : 60000 + 100 * wobble;
            fine.push_back(v);
            refs.push_back(c.pattern[i] == 'u' ? Reference{n, v, v / 3} : Reference{n, v, 10 * v});
        }
        const Analysis a = analyse(fine, c.measured ? refs : std::vector<Reference>{});
        const std::string text = summary_text(a);
        EXPECT_EQ(text.rfind(c.verdict, 0), 0u) << text;
        const Suggestion &s = a.suggested;
        if (!s.found) {
            EXPECT_NE(text.find("\nsuggested: none: " + why_text(a) + "\n"), std::string::npos) << text;
            continue;
        }
        const std::vector<int> over = frames_over(values_at_gain(fine, s.gain), s.threshold);
        int wrong = 0, missed = 0;
        for (size_t n = 1; n < fine.size(); ++n) {
            const bool is_over = std::find(over.begin(), over.end(), int(n)) != over.end();
            wrong += is_over && !*a.uneven[n];
            missed += !is_over && *a.uneven[n];
        }
        EXPECT_NE(text.find("expected wrong stops: " + std::to_string(wrong)), std::string::npos) << text;
        if (missed) EXPECT_NE(text.find(", and " + std::to_string(missed) + " uneven pair"), std::string::npos) << text;
        else EXPECT_EQ(text.find(" under it)"), std::string::npos) << text;
        EXPECT_EQ(text.find("no frame over") != std::string::npos, over.empty()) << text;
        EXPECT_EQ(text.find("every frame over") != std::string::npos, over.size() == fine.size() - 1) << text;
        EXPECT_EQ(text.find("a thin margin") != std::string::npos, s.thin) << text;
    }
}

// ---- the plot ---------------------------------------------------------------------

Report report_of(std::string name, int threshold, std::vector<std::optional<int>> values) {
    Report r;
    r.clip = std::move(name);
    r.width = 320;
    r.height = 240;
    r.threshold = threshold;
    r.values = std::move(values);
    return r;
}

TEST(ReportPlot, IsWellFormedAndMarksEveryStop) {
    Host sample(make_sample_clip());
    std::vector<std::optional<int>> many(5000);  // more frames than the plot has pixels
    for (size_t n = 1; n < many.size(); ++n)
        if (n % 997) many[n] = int(n * 7919 % 300);
    const Report cases[] = {
        measure_clip(sample, {}),
        report_of("a&b <c> \"d\"", 2, {{}, 1, 5, {}, 3, 2}),  // a failure at frame 3
        report_of("ends on a failure", 2, {{}, 4, {}}),
        report_of("large values", 256, {{}, 123456789, 0, 2000000}),
        report_of("long", 100, many),
        report_of("one frame", 1, {{}}),
        report_of("no frames", 1, {}),
    };
    int kept = 0;
    for (const Report &report : cases) {
        SCOPED_TRACE(report.clip);
        const std::string svg = svg_plot(report);
        keep_for_xmllint("plot-" + std::to_string(kept++) + ".svg", svg);
        std::vector<std::pair<int, bool>> expected;
        for (int n : scan_stops(report))
            expected.emplace_back(n, report.values[n] && *report.values[n] > report.threshold);
        EXPECT_EQ(marks_of(svg), expected);
        for (const char *label : {">frame</text>", ">value (\xE7\xB8\x9E)</text>",
                                  ">threshold " })
            EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    EXPECT_NE(svg_plot(cases[1]).find("a&amp;b &lt;c&gt; &quot;d&quot;"), std::string::npos);
}

// ---- the program ------------------------------------------------------------------

// The table has a line for every frame with the value measure prints, and
// nothing else goes to standard output; the verdict goes to standard error.
TEST(ReportProgram, TableMatchesMeasure) {
    const ProgramRun measure = run_program("measure");
    const ProgramRun report = run_program("report");
    ASSERT_EQ(measure.exit_code, DWORD(EXIT_DONE));
    ASSERT_EQ(report.exit_code, DWORD(EXIT_DONE));
    // The verdict's lines on standard error, the table alone on standard output.
    EXPECT_EQ(report.err.rfind("verdict: pulldown 3:2, phase 2: inverse telecine, phase 2 (", 0), 0u) << report.err;
    std::vector<int> measured;
    static const std::regex line("frame ([0-9]+): (?:Quillmere \xE7\xB8\x9E:([0-9]+)|the plug-in reported failure|no value \\(it has no previous frame to compare with\\))");
    for (auto m = std::sregex_iterator(measure.out.begin(), measure.out.end(), line); m != std::sregex_iterator();
         ++m) {
        EXPECT_EQ(std::stoi((*m)[1]), int(measured.size()));
        measured.push_back((*m)[2].matched ? std::stoi((*m)[2]) : -1);
    }
    ASSERT_EQ(measured.size(), 60u);
    EXPECT_EQ(measured[0], -1);
    EXPECT_EQ(csv_values(report.out), measured);
}

// With files named, the table in its file is what standard output would have
// had, the plot marks what scan stops at, and standard output says what was
// done, in UTF-8 like the rest (the command line is UTF-8 too).
TEST(ReportProgram, WritesTheFilesNamed) {
    TempDir temp;
    const std::string csv = temp / "values.csv", svg = temp / "\xE7\xB8\x9E.svg";  // 縞.svg
    const ProgramRun run = run_program("report --threshold 100 --gain 1 --csv " + quoted(csv) +
                                       " --svg " + quoted(svg));
    ASSERT_EQ(run.exit_code, DWORD(EXIT_DONE)) << run.err;
    const ProgramRun scan = run_program("scan --threshold 100 --gain 1");
    const std::vector<int> stops = stops_of(scan.out);
    const size_t list = scan.out.rfind("stops: ") + 7;
    const std::string head = "sample: 60 frames of 320x240\nstops at threshold 100, gain 1: " +
                             scan.out.substr(list, scan.out.find('\n', list) - list + 1) +
                             "verdict: pulldown 3:2, phase 2: inverse telecine, phase 2 (24 combed frames, two in every five)\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    const std::string tail = "\ntable: " + csv + "\nplot: " + temp.path() + "\\\xE7\xB8\x9E.svg\n";
    ASSERT_GT(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    // Between them, the sections, the field order (the sample is telecined
    // top field first: of every five frames, one repeats its top field and
    // one its bottom field) and the suggested sliders.
    EXPECT_NE(run.out.find("\nsections: 0-59 pulldown phase 2\nfield order: top first; repeated fields: neither 35, "
                           "top 12, bottom 12\nsuggested: gain 1, threshold "),
              std::string::npos) << run.out;
    EXPECT_EQ(read_file(csv), run_program("report --threshold 100 --gain 1").out);
    const std::string plot = read_file(svg);
    keep_for_xmllint("written-plot.svg", plot);
    std::vector<int> marked;
    for (auto [n, above] : marks_of(plot)) marked.push_back(n);
    EXPECT_EQ(marked, stops);
}

// Bad usage, an unreadable clip or module, or an output that cannot be
// written, for the report and the scan command alike: exit code 2, a message,
// and no work done.
TEST(CommandLine, BadUsageInputOrOutputExitsWith2) {
    TempDir temp;
    const std::string file = temp / "a-file";
    std::fclose(std::fopen(file.c_str(), "wb"));
    const std::string missing_dir = quoted(temp / "no-such-dir\\out");
    const std::string under_file = quoted(file + "\\out");
    const std::string cases[] = {
        "report --threshold 257",
        "report --gain 13",
        "report --csv",
        "report --bogus",
        "report no-such-clip.y4m",
        "report --svg -",
        "report --csv - --svg -",
        "report --csv " + missing_dir,
        "report --csv " + quoted(temp / "t.csv") + " --svg " + under_file,
        "scan --dump " + quoted(file),
        "scan --dump " + under_file,
        "scan --dump",
        "scan --threshold 257",
        "scan --threshold -1",
        "scan --gain 13",
        "scan --threshold",
        "scan --bogus",
        "scan no-such-clip.y4m",
        "scan --module no-such-module.auf",
    };
    for (const std::string &args : cases) {
        SCOPED_TRACE(args);
        const ProgramRun run = run_program(args);
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT));
        EXPECT_NE(run.err, "");
        EXPECT_EQ(run.out.find("frame,value"), std::string::npos);
        EXPECT_EQ(run.out.find("stops:"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "t.csv"))
        << "the table was written though the plot could not be";
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temp.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"a-file"}) << "a part-written file was left";
}

// A file the user had is replaced only by a finished one; a device is written as it is.
TEST(ReportProgram, KeepsWhatAFailedRunWouldReplace) {
    TempDir temp;
    const std::string kept = temp / "kept.csv";
    std::FILE *f = std::fopen(kept.c_str(), "wb");
    std::fputs("old\n", f);
    std::fclose(f);
    const ProgramRun failed = run_program("report --csv " + quoted(kept) + " --svg " +
                                          quoted(temp / "no-such-dir\\plot.svg"));
    EXPECT_EQ(failed.exit_code, DWORD(EXIT_BAD_INPUT));
    EXPECT_EQ(read_file(kept), "old\n");
    const ProgramRun done = run_program("report --csv " + quoted(kept));
    EXPECT_EQ(done.exit_code, DWORD(EXIT_DONE));
    EXPECT_EQ(read_file(kept).substr(0, 15), "frame,value\n0,\n");
    const ProgramRun device = run_program("report --csv /dev/null --svg Z:\\dev\\null");
    EXPECT_EQ(device.exit_code, DWORD(EXIT_DONE)) << device.err;
    const std::string end = "table: /dev/null\nplot: Z:\\dev\\null\n";
    EXPECT_EQ(device.out.substr(device.out.size() - std::min(device.out.size(), end.size())), end);
}

// Every command has --help, exit code 0; each of these commands' options says
// what it does and its default.
TEST(ReportProgram, HelpForEveryCommand) {
    const ProgramRun top = run_program("--help");
    EXPECT_EQ(top.exit_code, DWORD(EXIT_DONE));
    std::vector<std::string> commands;
    const size_t list = top.out.find("Subcommands:");
    ASSERT_NE(list, std::string::npos) << top.out;
    std::istringstream lines(top.out.substr(list));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (line.size() > 2 && line[0] == ' ' && line[2] != ' ')
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    for (const char *command : {"measure", "scan", "report"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;

    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        const ProgramRun help = run_program(command + " --help");
        EXPECT_EQ(help.exit_code, DWORD(EXIT_DONE));
        EXPECT_NE(help.out.find("\nUsage: velthane-host " + command + " "), std::string::npos) << help.out;
        if (command != "measure" && command != "scan" && command != "report") continue;
        // Each option's text: its line and the more deeply indented lines after it.
        std::istringstream text(help.out.substr(help.out.find("Options:")));
        std::string option;
        auto check = [&] {
            if (!option.empty() && option.find("--help") == std::string::npos)
                EXPECT_NE(option.find("(default"), std::string::npos) << option;
        };
        std::getline(text, line);
        while (std::getline(text, line)) {
            if (line.rfind("  -", 0) == 0) {
                check();
                option = line;
            } else if (line.rfind("      ", 0) == 0) {
                option += line;
            } else {
                break;
            }
        }
        check();
    }
}

}  // namespace
