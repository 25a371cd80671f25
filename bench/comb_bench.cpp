// The comb kernels on whole frames, against the reference and against reading
// the same bytes, at 1080p and 2160p: warm (one pair over and over) and cold
// (enough distinct pairs to leave the last-level cache far behind). Two reads
// (see comb_stream_read): plain, and with software prefetch; the faster of the
// two is the floor.
// Ends with a summary of medians: ns per pair, GB/s, and each time over the
// floor's and over the reference's from the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "measure/comb_kernels.h"

namespace {

// Both pools stay, so that repetitions of different geometries can interleave.
const FramePool &pool_for(const Geometry &g) {
    static std::unique_ptr<FramePool> pools[sizeof GEOMETRIES / sizeof GEOMETRIES[0]];
    std::unique_ptr<FramePool> &pool = pools[&g - GEOMETRIES];
    if (!pool) pool.reset(new FramePool(g.w, g.h, pairs_for_bytes(g.w, g.h, COLD_POOL_BYTES)));
    return *pool;
}

// What a benchmark runs: a kernel, or with kernel null one of the reads.
struct Subject {
    const char *name;
    const comb_kernel_info *kernel;
    bool prefetch;  // for the read
};

void run(benchmark::State &state, const Subject &subject, const Geometry &g, bool warm) {
    const comb_kernel_info *kernel = subject.kernel;
    if (kernel && !kernel_runs(*kernel, cpu_features())) {
        state.SkipWithError("this processor cannot run it");
        return;
    }
    const FramePool &pool = pool_for(g);
    static bool checked[std::size(GEOMETRIES)];
    if (!checked[&g - GEOMETRIES]) {
        const std::string diff = check_pool(pool);
        if (!diff.empty()) {
            std::fprintf(stderr, "comb_bench: a kernel gives wrong values:\n%s", diff.c_str());
            std::exit(1);
        }
        checked[&g - GEOMETRIES] = true;
    }
    const int pairs = warm ? 1 : pool.pairs;
    int pair = 0;
    for (auto _ : state) {
        const PIXEL_YC *c = pool.cur(pair), *p = pool.prev(pair);
        if (kernel)
            benchmark::DoNotOptimize(kernel->run(c, p, g.h, g.w, g.w, 16));
        else
            benchmark::DoNotOptimize(comb_stream_read(c, p, g.h, g.w, g.w, subject.prefetch));
        pair = pair + 1 == pairs ? 0 : pair + 1;
    }
    const double bytes = double(comb_bytes_read(g.h, g.w));
    state.counters["GB/s"] =
        benchmark::Counter(bytes * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    state.counters["pairs"] = pairs;
}

std::vector<Subject> subjects() {
    std::vector<Subject> all = {{"read", nullptr, false}, {"read+prefetch", nullptr, true}};
    all.push_back({comb_reference.name, &comb_reference, false});
    for (int i = 0; i < comb_vector_kernel_count; ++i)
        all.push_back({comb_vector_kernels[i].name, &comb_vector_kernels[i], false});
    return all;
}

// Collects each benchmark's median (or its only run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ns;  // by benchmark name

    // Colour only on a terminal: a reporter made here does not see --benchmark_color.
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const double ns = run.GetAdjustedRealTime();  // in the run's unit: ns
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") median_ns[name] = ns;
            } else if (!median_ns.count(name)) {
                median_ns[name] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string bench_name(const char *what, const Geometry &g, bool warm) {
    return std::string(what) + "/" + g.name + (warm ? "/warm" : "/cold");
}

void print_summary(const SummaryReporter &reporter) {
    std::printf("\nMedians: ns per pair; GB/s of the bytes the metric reads; time over the\n"
                "faster read's (x read) and over the reference's (x ref)\n");
    std::printf("%-26s %12s %8s %8s %8s\n", "", "ns/pair", "GB/s", "x read", "x ref");
    for (const Geometry &g : GEOMETRIES)
        for (bool warm : {false, true}) {
            auto find = [&](const char *what) {
                auto it = reporter.median_ns.find(bench_name(what, g, warm));
                return it == reporter.median_ns.end() ? 0.0 : it->second;
            };
            double read = find("read");
            const double read_prefetch = find("read+prefetch"), ref = find("ref");
            if (read == 0 || (read_prefetch > 0 && read_prefetch < read)) read = read_prefetch;
            const double bytes = double(comb_bytes_read(g.h, g.w));
            for (const Subject &subject : subjects()) {
                const double ns = find(subject.name);
                if (ns == 0) continue;
                std::printf("%-26s %12.0f %8.2f", bench_name(subject.name, g, warm).c_str(), ns,
                            bytes / ns);
                if (read > 0) std::printf(" %8.3f", ns / read); else std::printf(" %8s", "-");
                if (ref > 0) std::printf(" %8.3f", ns / ref); else std::printf(" %8s", "-");
                std::printf("\n");
            }
        }
}

}  // namespace

int main(int argc, char **argv) {
    for (const Geometry &g : GEOMETRIES)
        for (bool warm : {false, true})
            for (const Subject &subject : subjects())
                benchmark::RegisterBenchmark(
                    bench_name(subject.name, g, warm).c_str(),
                    [subject, &g, warm](benchmark::State &state) { run(state, subject, g, warm); })
                    ->Unit(benchmark::kNanosecond)
                    ->UseRealTime();
    // Defaults that the command line may override: nine repetitions of at least
    // 0.3 s each, in random order across all benchmarks, so that a machine whose
    // speed drifts (a shared or virtual one) affects all of them alike; shown as
    // their mean, median and spread.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9", min_time[] = "--benchmark_min_time=0.3",
         interleave[] = "--benchmark_enable_random_interleaving=true",
         aggregates[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, min_time, interleave, aggregates});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
