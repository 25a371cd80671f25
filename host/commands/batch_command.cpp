// report and check on many clips in one run. Each clip is measured in a
// session of its own host process (batch_sessions.h), as many at once as
// --jobs says. The answers come out in the order the clips were given, each
// as soon as it and those before it are done.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "host/answers/json.h"
#include "host/commands/batch.h"
#include "host/commands/batch_sessions.h"
#include "host/commands/progress_line.h"
#include "host/commands/report.h"
#include "host/outputs/output_file.h"
#include "host/outputs/standard_output.h"
#include "host/system/interrupt.h"
#include "host/system/module_path.h"
#include "host/system/unix_files.h"

namespace {

enum class Command { report, check };

// The outputs of report, in the order of ReportOptions, with what a folder gives each.
constexpr int OUTPUTS = 7;
constexpr const char *OPTION_NAMES[OUTPUTS] = {"--csv",    "--svg",         "--json",         "--frames",
                                               "--select", "--over-frames", "--over-select"};
constexpr const char *EXTENSIONS[OUTPUTS] = {".csv",        ".svg",            ".json",           ".frames.txt",
                                             ".select.txt", ".over-frames.txt", ".over-select.txt"};

std::array<const std::string *, OUTPUTS> patterns_of(const ReportOptions &o) {
    return {&o.csv, &o.svg, &o.json, &o.frames, &o.select, &o.over_frames, &o.over_select};
}

struct Batch {
    Command command;
    CommonOptions common;
    ScanOptions settings;
    ReportOptions report;
    std::vector<std::string> clips;
    std::vector<std::string> names;                          // as outputs and messages name each clip
    std::vector<std::array<std::string, OUTPUTS>> outputs;  // each clip's paths; empty: none
    bool json_lines = false;                                  // --json -: one object per clip on standard output
};

// The clips' answers in the order given; a clip is printed once those before it are.
class Answers {
public:
    explicit Answers(std::size_t n) : outcomes_(n) {}

    void done(std::size_t i, Outcome outcome, bool print) {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome.done = true;
        outcomes_[i] = std::move(outcome);
        finished_.fetch_add(1);
        if (print) print_ready();
    }
    // After an interrupt: what is done, in order, the unfinished left out.
    void print_all_done() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (; next_ < outcomes_.size(); ++next_)
            if (outcomes_[next_].done) print(outcomes_[next_]);
    }
    std::size_t finished() const { return finished_.load(); }
    int worst() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Trouble first, then no answer, then some frames, then none.
        const auto rank = [](int code) { return code == EXIT_UNDECIDED ? 2 : code == EXIT_BAD_INPUT ? 3 : code; };
        int code = EXIT_DONE;
        for (const Outcome &o : outcomes_)
            if (rank(o.code) > rank(code)) code = o.code;
        return code;
    }
    void show_progress(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.show(text);
    }

private:
    void print_ready() {
        for (; next_ < outcomes_.size() && outcomes_[next_].done; ++next_) print(outcomes_[next_]);
    }
    void print(const Outcome &o) {
        line_.clear();
        Printing printing;
        if (!o.error.empty()) std::fprintf(stderr, "velthane-host: %s\n", o.error.c_str());
        if (!o.warning.empty()) std::fprintf(stderr, "velthane-host: warning: %s\n", o.warning.c_str());
        if (!o.line.empty()) {
            std::fputs(o.line.c_str(), stdout);
            check_standard_output();
        }
    }

    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::size_t next_ = 0;
    std::atomic<std::size_t> finished_{0};
    ProgressLine line_{progress_terminal()};
};

// Text from pieces, each appended in turn (GCC 12 warns, wrongly, of an
// overlap in a literal added to a temporary string).
template <typename... Pieces>
std::string joined(const Pieces &...pieces) {
    std::string text;
    (text += ... += pieces);
    return text;
}

// The first few ranges of frames, and how many there are in all.
std::string ranges_text(const std::vector<FrameRange> &ranges) {
    constexpr std::size_t SHOWN = 8;
    std::string text;
    for (std::size_t i = 0; i < ranges.size() && i < SHOWN; ++i) {
        const FrameRange &r = ranges[i];
        text += joined(" ", std::to_string(r.first));
        if (r.last != r.first) text += joined("-", std::to_string(r.last));
    }
    if (ranges.size() > SHOWN) text += joined(" ... (", std::to_string(ranges.size()), " ranges)");
    return text;
}

// One line for the clip: name, frames, verdict, sections, suggested sliders,
// the combed frames (or, for check by threshold, the frames over it), time.
std::string clip_line(const ClipAnswer &a, bool by_threshold, double seconds) {
    const Report &r = a.report;
    std::string line = joined(r.clip, ": ", std::to_string(r.values.size()), " frames of ", std::to_string(r.width),
                              "x", std::to_string(r.height), "; ", verdict_name(a.analysis.verdict.kind), "; ");
    const std::vector<Section> &sections = a.analysis.verdict.sections;
    constexpr std::size_t SHOWN = 4;
    if (sections.empty()) line += "no sections";
    for (std::size_t i = 0; i < sections.size() && i < SHOWN; ++i)
        line += joined(i ? ", " : "", section_text(sections[i]));
    if (sections.size() > SHOWN) line += joined(", ... (", std::to_string(sections.size()), " sections)");
    const Suggestion &s = a.analysis.suggested;
    line += s.found ? joined("; suggested gain ", std::to_string(s.gain), ", threshold ", std::to_string(s.threshold))
                    : std::string("; no suggestion");
    if (by_threshold) {
        const std::vector<int> over = frames_over(r.values, r.threshold);
        line += joined("; ", std::to_string(over.size()), " over threshold ", std::to_string(r.threshold));
        if (!over.empty()) line += joined(":", ranges_text(ranges_of(over)));
    } else if (a.analysis.verdict.kind == VerdictKind::undecided) {
        line += "; combed frames unknown";
    } else {
        const std::vector<int> combed = frames_labelled(a.analysis.combed);
        line += joined("; ", std::to_string(combed.size()), " combed");
        if (!combed.empty()) line += joined(":", ranges_text(ranges_of(combed)));
    }
    char time[32];
    std::snprintf(time, sizeof time, "; %.2f s\n", seconds);
    return line + time;
}

std::string error_object(const std::string &name, const std::string &error) {
    JsonWriter j;
    j.begin_object().key("clip").begin_object().key("name").value(name).end_object();
    j.key("error").value(error).end_object();
    return j.text() + "\n";
}

// A message that names its clip, as every line of a batch must.
std::string naming(const std::string &name, const std::string &what) {
    return what.rfind(name + ":", 0) == 0 ? what : name + ": " + what;
}

// One clip, start to end, in the session of the process it runs in; its
// failures are its outcome, an interrupt is thrown.
Outcome measure_one(const Batch &b, std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string &name = b.names[i];
    Outcome outcome;
    const auto failed = [&](const std::string &why) {
        Outcome o;
        o.code = EXIT_BAD_INPUT;
        o.error = naming(name, why);
        if (b.json_lines) o.line = error_object(name, why);
        return o;
    };
    try {
        CommonOptions common = b.common;
        common.clip = b.clips[i];
        common.name = name == b.clips[i] ? "" : name;
        common.timings = false;
        Host host(open_one_pass_clip(common), host_options(common));
        // Opened before any work, so that a path that cannot be written fails at once.
        const std::array<std::string, OUTPUTS> &paths = b.outputs[i];
        std::unique_ptr<OutputFile> files[OUTPUTS];
        for (int k = 0; k < OUTPUTS; ++k)
            if (!paths[k].empty()) files[k] = std::make_unique<OutputFile>(paths[k]);
        const bool report_command = b.command == Command::report;
        const ClipAnswer answer = answer_clip(host, b.settings, report_command,
                                              [&](const Report &, int n) {
            if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        }, nullptr);
        const Report &report = answer.report;
        const bool by_threshold =
            !report_command && (b.settings.threshold || b.settings.threshold_auto || b.settings.gain_auto);
        const bool undecided = answer.verdict && answer.analysis.verdict.kind == VerdictKind::undecided;
        const std::vector<FrameRange> over = ranges_of(frames_over(report.values, report.threshold));
        const std::vector<FrameRange> combed = ranges_of(frames_labelled(answer.analysis.combed));
        if (files[0]) {
            std::string table = csv_header();
            for (std::size_t n = 0; n < report.values.size(); ++n) table += csv_row(int(n), report.values[n]);
            files[0]->write(table);
        }
        if (files[1]) files[1]->write(svg_plot(report, &answer.analysis, frames_labelled(answer.analysis.combed)));
        if (files[2]) files[2]->write(report_json(report, answer.analysis, answer.references));
        if (files[3]) files[3]->write(frames_text(combed));
        if (files[4]) files[4]->write(select_expression(combed) + "\n");
        if (files[5]) files[5]->write(frames_text(over));
        if (files[6]) files[6]->write(select_expression(over) + "\n");
        finish_all({files[0].get(), files[1].get(), files[2].get(), files[3].get(), files[4].get(), files[5].get(),
                    files[6].get()});
        outcome.warning = host.clip().warning();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!answer.failed.empty())
            outcome.error = joined(name, ": the plug-in reported failure at ", std::to_string(answer.failed.size()),
                                   answer.failed.size() == 1 ? " frame" : " frames", ", first at frame ",
                                   std::to_string(answer.failed.front()));
        if (b.command == Command::check) {
            // As check on one clip: a failure of the plug-in is trouble, with no answer.
            outcome.code = answer.failed.empty() ? check_code(answer, b.settings) : EXIT_BAD_INPUT;
            if (answer.failed.empty()) outcome.line = clip_line(answer, by_threshold, seconds);
        } else {
            // As report on one clip: no answer where a slider is auto without a
            // suggestion, or the combed frames were asked for and are unknown.
            const bool answered = answer.answered && !((files[3] || files[4]) && undecided);
            outcome.code = !answer.failed.empty() ? EXIT_PLUGIN_FAILED : answered ? EXIT_DONE : EXIT_UNDECIDED;
            outcome.line = b.json_lines ? report_json(report, answer.analysis, answer.references)
                                        : clip_line(answer, false, seconds);
        }
    } catch (const Interrupted &) {
        throw;
    } catch (const std::bad_alloc &) {
        outcome = failed("not enough memory");
    } catch (const std::exception &e) {
        outcome = failed(e.what());
    }
    return outcome;
}

class Runner {
public:
    Runner(const Batch &batch, int jobs) : b_(batch), jobs_(jobs), answers_(batch.clips.size()) {}

    int run() {
        if (is_batch_session())
            return serve_clips(b_.clips.size(), [this](std::size_t i) { return measure_one(b_, i); });
        say_when_ended_at_once([this] { return interruption(); });
        struct Unsay {
            ~Unsay() { say_when_ended_at_once({}); }
        } unsay;
        std::vector<std::unique_ptr<Session>> workers;
        workers.resize(std::size_t(jobs_));
        for (auto &w : workers) w = std::make_unique<Session>();
        {
            // An interrupt goes to every worker, which stops at its next frame boundary.
            InterruptWatch watch([&] {
                std::lock_guard<std::mutex> lock(sessions_mutex_);
                for (auto &w : workers) w->send("stop " + std::to_string(interrupt_exit_code()) + "\n");
            });
            std::vector<std::thread> threads;
            for (auto &w : workers) threads.emplace_back([this, &w] { feed(w); });
            for (std::thread &t : threads) t.join();
        }
        for (auto &w : workers) w->wait();
        if (fatal_) std::rethrow_exception(fatal_);
        if (interrupted()) {
            answers_.print_all_done();
            throw Interrupted(interruption());
        }
        return answers_.worst();
    }

private:
    std::string interruption() const {
        return joined("interrupted with ", std::to_string(answers_.finished()), " of ",
                      std::to_string(b_.clips.size()), " clips done (their outputs are kept)");
    }

    // Clip after clip through one session, a new one if it ends without an outcome.
    void feed(std::unique_ptr<Session> &worker) {
        for (;;) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= b_.clips.size() || stopped_.load() || interrupted()) return;
            Outcome outcome;
            if (!worker->measure(i, outcome)) {
                if (interrupted()) return;
                const DWORD code = worker->wait();
                outcome = Outcome{};
                outcome.code = EXIT_BAD_INPUT;
                outcome.error = joined(b_.names[i], ": its session ended without an answer (exit code ",
                                       std::to_string(code), ")");
                if (b_.json_lines) outcome.line = error_object(b_.names[i], outcome.error);
                try {
                    std::unique_ptr<Session> fresh = std::make_unique<Session>();
                    std::lock_guard<std::mutex> lock(sessions_mutex_);  // an interrupt's stop may be on its way
                    worker.swap(fresh);
                } catch (...) {
                    keep_first_failure();
                }
            }
            try {
                answers_.done(i, std::move(outcome), true);
                answers_.show_progress(joined(b_.command == Command::report ? "report: " : "check: ",
                                              std::to_string(answers_.finished()), " of ",
                                              std::to_string(b_.clips.size()), " clips done"));
            } catch (...) {  // standard output failed: the batch cannot go on
                keep_first_failure();
            }
            if (stopped_.load()) return;
        }
    }

    void keep_first_failure() {
        std::lock_guard<std::mutex> lock(fatal_mutex_);
        if (!fatal_) fatal_ = std::current_exception();
        stopped_.store(true);
    }

    const Batch &b_;
    const int jobs_;
    Answers answers_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex fatal_mutex_, sessions_mutex_;
    std::exception_ptr fatal_;
};

// As many sessions at once as there are clips and processors to spare, at most eight.
int jobs_for(const BatchOptions &options) {
    const int clips = int(options.clips.size());
    if (options.jobs > 0) return std::min(options.jobs, clips);
    const int cores = int(std::max(std::thread::hardware_concurrency(), 1u));
    return std::clamp(std::min(cores / 2, 8), 1, std::max(clips, 1));
}

// The clips' names and paths; every output a clip of the batch gives checked
// before any work: one per clip (no two clips' the same file), none an input.
void plan(Batch &b, const BatchOptions &options) {
    b.clips = options.clips;
    for (const std::string &clip : b.clips) {
        // A session's standard input is its pipe from the run.
        if (clip == "-" || clip == "/dev/stdin" || (unix_files::available() && unix_files::descriptor_named(clip) == 0))
            throw UsageError("standard input (" + clip + ") can only be a clip alone: the clips of a batch are "
                             "measured in sessions of their own, which cannot read it");
        check_name("the clip", clip);
        b.names.push_back(batch_clip_name(clip));
    }
    if (!b.common.name.empty())
        throw UsageError("--name names one clip; the clips of a batch are named by their files");
    const auto patterns = patterns_of(b.report);
    for (int k = 0; k < OUTPUTS; ++k) {
        const std::string &p = *patterns[k];
        if (p.empty() || !names_standard_output(p)) continue;
        if (k == 2) {
            b.json_lines = true;
        } else {
            throw UsageError(std::string(OPTION_NAMES[k]) + " " + p +
                             ": the clips of a batch cannot share standard output; give a pattern such as "
                             "'out/{name}" + EXTENSIONS[k] + "' or a folder");
        }
    }
    std::map<std::string, std::pair<std::size_t, int>> taken;  // output path: the clip and the option it is of
    std::set<std::string> inputs(b.names.begin(), b.names.end()), folders;
    inputs.insert(b.clips.begin(), b.clips.end());
    const std::string module = b.common.module.empty() ? module_beside_program() : b.common.module;
    for (std::size_t i = 0; i < b.clips.size(); ++i) {
        std::array<std::string, OUTPUTS> paths;
        for (int k = 0; k < OUTPUTS; ++k) {
            const std::string &p = *patterns[k];
            if (p.empty() || (k == 2 && b.json_lines)) continue;
            const std::string path = output_path(p, clip_stem(b.names[i]), EXTENSIONS[k]);
            const std::string option = std::string(OPTION_NAMES[k]) + " " + path;
            check_name(OPTION_NAMES[k], path);
            if (inputs.count(path) || same_file(path, b.names[i]) || same_file(path, module))
                throw UsageError(option + " is an input of the batch: it would be overwritten");
            if (const auto [at, fresh] = taken.emplace(path, std::pair{i, k}); !fresh) {
                const auto [j, other] = at->second;
                if (j == i)
                    throw UsageError(std::string(OPTION_NAMES[other]) + " and " + OPTION_NAMES[k] +
                                     " name the same file, " + path);
                throw UsageError(option + " is named for two clips, " +
                                 (b.names[j] == b.names[i] ? b.names[i] + " given twice"
                                                           : b.names[j] + " and " + b.names[i]) +
                                 "; give each clip its own (a pattern with {name}, or a folder)");
            }
            paths[k] = path;
            const std::size_t slash = path.find_last_of("/\\");
            folders.insert(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
        }
        b.outputs.push_back(paths);
    }
    // A folder that a pattern names with a slash at its end is made; every
    // folder must take files before the first clip is measured.
    for (int k = 0; k < OUTPUTS; ++k) {
        const std::string &p = *patterns[k];
        if (!p.empty() && p.find("{name}") == std::string::npos && (p.back() == '/' || p.back() == '\\'))
            make_directories(p);
    }
    for (const std::string &folder : folders) check_writable_directory(folder);
}

}  // namespace

int run_report_batch(const CommonOptions &common, const ReportOptions &options, const BatchOptions &batch) {
    Batch b;
    b.command = Command::report;
    b.common = common;
    b.settings = options.settings;
    b.report = options;
    plan(b, batch);
    return Runner(b, jobs_for(batch)).run();
}

int run_check_batch(const CommonOptions &common, const ScanOptions &options, const BatchOptions &batch) {
    Batch b;
    b.command = Command::check;
    b.common = common;
    b.settings = options;
    plan(b, batch);
    return Runner(b, jobs_for(batch)).run();
}
