// velthane-host bench: the metric's kernels in this 32-bit build, the memory
// read they cannot beat, and a scan through the real plug-in.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "host/commands/commands.h"

namespace {

struct Subject {
    std::string name;
    comb_kernel kernel;  // null: the streaming read
    bool prefetch;
};

std::vector<Subject> subjects() {
    std::vector<Subject> list{{"read", nullptr, false}, {"read+prefetch", nullptr, true}};
    for (const comb_kernel_info *kernel : bench_kernels())
        list.push_back({kernel->name, kernel->run, false});
    return list;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Frames n and n mod `distinct` are the same picture; the host serves them in
// place, so a scan over many frames costs no copying and stays within memory.
class RepeatingClip final : public Clip {
public:
    RepeatingClip(int w, int h, int frames, int distinct)
        : Clip("bench", w, h, frames), pool_(w, h, (distinct + 1) / 2), distinct_(distinct) {}
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        const PIXEL_YC *src = resident_frame(n);
        for (int r = 0; r < height(); ++r)
            std::copy_n(src + size_t(r) * width(), width(), dst + size_t(r) * pitch);
    }
    const PIXEL_YC *resident_frame(int n) const override {
        return pool_.pixels.data() + size_t(n % distinct_) * pool_.frame_pixels();
    }

private:
    FramePool pool_;
    int distinct_;
};

// Median time of each subject, trials interleaved so that drift in the
// machine's speed spreads over all of them alike.
std::map<std::string, double> time_subjects(const std::vector<Subject> &list, const FramePool &pool,
                                            bool warm, const BenchOptions &options) {
    std::map<std::string, std::vector<double>> trials;
    for (int t = 0; t < options.trials; ++t)
        for (const Subject &s : list)
            trials[s.name].push_back(
                comb_time_pair_ns(s.kernel, pool, warm, s.prefetch, 1, options.round_seconds));
    std::map<std::string, double> medians;
    for (auto &[name, times] : trials) medians[name] = median(times);
    return medians;
}

void kernel_table(const BenchOptions &options) {
    const std::vector<Subject> list = subjects();
    std::printf("Kernels in the 32-bit build: medians of %d interleaved trials of %.2f s;\n"
                "GB/s of the bytes the metric reads; time over the faster read (x read) and\n"
                "over the reference (x ref)\n",
                options.trials, options.round_seconds);
    std::printf("%-22s %12s %8s %8s %8s\n", "", "ns/pair", "GB/s", "x read", "x ref");
    for (const Geometry &g : GEOMETRIES) {
        FramePool pool(g.w, g.h, pairs_for_bytes(g.w, g.h, COLD_POOL_BYTES));
        if (const std::string diff = check_pool(pool); !diff.empty())
            throw HostError("a kernel gives wrong values: " + diff);
        for (bool warm : {false, true}) {
            std::map<std::string, double> ns = time_subjects(list, pool, warm, options);
            const double read = std::min(ns["read"], ns["read+prefetch"]);
            const double bytes = double(comb_bytes_read(g.h, g.w));
            for (const Subject &s : list) {
                std::string label = s.name + "/" + g.name + (warm ? "/warm" : "/cold");
                std::printf("%-22s %12.0f %8.2f %8.3f %8.3f\n", label.c_str(), ns[s.name],
                            bytes / ns[s.name], ns[s.name] / read, ns[s.name] / ns["ref"]);
            }
            std::fflush(stdout);
        }
    }
}

// A scan through the plug-in from frame 0 to the end (a threshold no value
// reaches), against the kernel the plug-in picks timed alone on the same frames.
void scan_table(const BenchOptions &options, const CommonOptions &common) {
    const Geometry g = GEOMETRIES[0];
    const int distinct = 2 * pairs_for_bytes(g.w, g.h, COLD_POOL_BYTES);
    auto clip = std::make_unique<RepeatingClip>(g.w, g.h, options.scan_frames, distinct);
    const RepeatingClip &frames = *clip;
    Host host(std::move(clip), {.module_path = common.module, .record = false});
    host.show_frame(0);
    host.filter().track[0] = INT_MAX;

    std::vector<double> scan_ns, metric_ns;
    const comb_kernel_info *kernel = comb_active_kernel();
    for (int t = 0; t < options.trials; ++t) {
        host.show_frame(0);
        host.pump();  // what showing frame 0 left queued is not the scan's
        auto start = std::chrono::steady_clock::now();
        host.press_key(VK_DOWN);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        host.check_reads();
        if (host.current_frame() != host.frame_count() - 1)
            throw HostError("the benchmark scan stopped at frame " +
                            std::to_string(host.current_frame()) + ", not at the end");
        scan_ns.push_back(ns / (host.frame_count() - 1));

        // The same pairs, in the same order, with the metric alone.
        start = std::chrono::steady_clock::now();
        volatile int sink = 0;
        for (int i = 1; i < host.frame_count(); ++i)
            sink = sink + kernel->run(frames.resident_frame(i), frames.resident_frame(i - 1), g.h,
                                      g.w, g.w, 0);
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        metric_ns.push_back(ns / (host.frame_count() - 1));
    }
    const double scan = median(scan_ns), metric = median(metric_ns);
    std::printf("\nScan through velthane.auf: %d frames of %s (%d distinct, %lld MB) held in memory,\n"
                "medians of %d scans; the plug-in's kernel %s alone on the same pairs\n",
                host.frame_count(), g.name, distinct, (long long)distinct * g.w * g.h * 6 >> 20,
                options.trials, kernel->name);
    std::printf("%-22s %12.0f ns/frame %8.1f frames/s\n", "scan", scan, 1e9 / scan);
    std::printf("%-22s %12.0f ns/frame %8.1f frames/s\n", "metric only", metric, 1e9 / metric);
    std::printf("%-22s %12.3f\n", "scan / metric only", scan / metric);
}

}  // namespace

int run_bench(const CommonOptions &common, const BenchOptions &options) {
    std::printf("CPU features: %s%s%s; the plug-in's kernel: %s\n\n",
                cpu_features() & CPU_SSE2 ? "sse2" : "",
                cpu_features() & CPU_AVX2 ? " avx2" : "",
                cpu_features() & CPU_AVX512 ? " avx512bw" : "", comb_active_kernel()->name);
    if (!options.scan_only) kernel_table(options);
    if (!options.kernels_only) scan_table(options, common);
    std::fflush(stdout);
    return EXIT_DONE;
}
