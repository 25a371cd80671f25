// The fuzz targets' seed corpus and regression cases (fuzz/corpus, fuzz/regressions),
// replayed through the targets' own entry points under ASan and UBSan, so that
// an input that once found a fault keeps being tried. Each input runs in a
// child process: a fault names its input and the others still run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// fuzz/y4m_fuzz.cpp, comb_fuzz.cpp, analysis_fuzz.cpp and writers_fuzz.cpp, each built with its
// LLVMFuzzerTestOneInput renamed to one of these.
extern "C" int velthane_fuzz_y4m(const std::uint8_t *data, std::size_t size);
extern "C" int velthane_fuzz_comb(const std::uint8_t *data, std::size_t size);
extern "C" int velthane_fuzz_analysis(const std::uint8_t *data, std::size_t size);
extern "C" int velthane_fuzz_writers(const std::uint8_t *data, std::size_t size);

namespace {

using Entry = int (*)(const std::uint8_t *, std::size_t);

std::vector<fs::path> inputs(const std::string &target) {
    std::vector<fs::path> files;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(VELTHANE_FUZZ_DIR) / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string().front() != '.')
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::string &target, Entry entry) {
    const std::vector<fs::path> files = inputs(target);
    ASSERT_FALSE(files.empty()) << "no inputs for " << target << " under " << VELTHANE_FUZZ_DIR;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // A block of exactly the input's size, as the fuzzer passes it, so
        // that reading past the input is reported too.
        const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        EXPECT_EXIT(std::exit(entry(data.get(), bytes.size())), ::testing::ExitedWithCode(0), "")
            << file.string();
    }
}

TEST(FuzzReplay, ClipReaderAcceptsOrRefusesEveryInputCleanly) { replay("y4m", velthane_fuzz_y4m); }

TEST(FuzzReplay, CombKernelsMatchTheReferenceOnEveryInput) { replay("comb", velthane_fuzz_comb); }

TEST(FuzzReplay, VerdictHoldsWhatItPromisesOnEveryInput) { replay("analysis", velthane_fuzz_analysis); }

TEST(FuzzReplay, DocumentsReadBackAsWrittenOnEveryInput) { replay("writers", velthane_fuzz_writers); }

}  // namespace
