#include "host/answers/reference.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

// The crafted session's clip: frame n - 1 of the pair as frames 0, 2 and 4,
// frame n as frame 1, frame n's top field woven with frame n - 1's bottom one
// as frame 3, and the other weave as frame 5, each measured against the frame
// before it. The images' colour is 0 throughout: subsampled chroma is shared
// by rows of both fields, so it would not weave as the fields do, and it can
// weigh more than the luma's stripes. They are served in place
// (Clip::resident_frame), so the session's pool neither copies nor keeps them.
class CraftedPairs::Frames final : public Clip {
public:
    Frames(int width, int height)
        : Clip("crafted pairs", width, height, 6), before_(pixels()), frame_(pixels()), top_(pixels()),
          bottom_(four_fit() ? pixels() : 0) {}

    const PIXEL_YC *resident_frame(int n) const override {
        switch (n) {
        case 1: return frame_.data();
        case 3: return top_.data();
        case 5: return bottom_.empty() ? top_.data() : bottom_.data();
        default: return before_.data();
        }
    }
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        const PIXEL_YC *from = resident_frame(n);
        for (int row = 0; row < height(); ++row)
            std::copy_n(from + offset(row), width(), dst + std::ptrdiff_t(std::int64_t(row) * pitch));
    }

    // Frames n - 1 and n of the pair, luma only, and their weaves. When the
    // pair follows the one loaded last, frame n - 1 is that one's frame n,
    // and each of that one's weaves holds the rows of frame n - 1 one of this
    // pair's weaves takes: only frame n's rows are written.
    void load(int n, const PIXEL_YC *before, const PIXEL_YC *frame, int pitch) {
        const bool follows = loaded_ >= 0 && loaded_ == n - 1;
        loaded_ = -1;  // until every image is this pair's
        if (follows) {
            std::swap(before_, frame_);
            // The last top-first weave holds frame n - 1's even rows, which
            // this bottom-first weave takes; the other way round for the odd rows.
            if (!bottom_.empty()) std::swap(top_, bottom_);
        } else {
            copy_luma(before, pitch, before_);
        }
        copy_luma(frame, pitch, frame_);
        if (bottom_.empty()) {
            weave(top_, true, true);
        } else {
            weave(top_, true, !follows);
            weave(bottom_, false, !follows);
        }
        loaded_ = n;
    }

    // Where there is no room for both weaves, the bottom-first one replaces
    // the other once that one has been shown.
    void second_weave() {
        if (bottom_.empty()) weave(top_, false, true);
    }

private:
    // The four images within CRAFTED_BYTES; else three, the weaves one after the other.
    static constexpr std::int64_t CRAFTED_BYTES = std::int64_t{768} << 20;
    bool four_fit() const { return 4 * std::int64_t(pixels()) * std::int64_t(sizeof(PIXEL_YC)) <= CRAFTED_BYTES; }

    size_t pixels() const { return size_t(std::int64_t(width()) * height()); }
    std::ptrdiff_t offset(int row) const { return std::ptrdiff_t(std::int64_t(row) * width()); }

    // Into woven: frame n's rows of one parity (even for the top-first weave),
    // and, with also_before, frame n - 1's rows of the other.
    void weave(std::vector<PIXEL_YC> &woven, bool top_first, bool also_before) {
        const size_t row_bytes = size_t(width()) * sizeof(PIXEL_YC);
        for (int row = 0; row < height(); ++row) {
            const bool from_frame = (row % 2 == 0) == top_first;
            if (from_frame || also_before)
                std::memcpy(woven.data() + offset(row), (from_frame ? frame_ : before_).data() + offset(row),
                            row_bytes);
        }
    }

    // The pixels with their colour 0. Four pixels are three 64-bit words
    // (y cb cr y, cb cr y cb, cr y cb cr, the first sample lowest), each
    // masked to its luma: as fast as a copy, where a pixel at a time is not.
    void copy_luma(const PIXEL_YC *from, int pitch, std::vector<PIXEL_YC> &to) const {
        static_assert(sizeof(PIXEL_YC) == 6);
        constexpr std::uint64_t LUMA[3] = {0xFFFF00000000FFFFull, 0x0000FFFF00000000ull, 0x00000000FFFF0000ull};
        const int w = width(), groups = w / 4;
        for (int row = 0; row < height(); ++row) {
            const PIXEL_YC *src = from + std::ptrdiff_t(std::int64_t(row) * pitch);
            PIXEL_YC *dst = to.data() + offset(row);
            const auto *in = reinterpret_cast<const unsigned char *>(src);
            auto *out = reinterpret_cast<unsigned char *>(dst);
            for (int g = 0; g < groups; ++g)
                for (int k = 0; k < 3; ++k) {
                    std::uint64_t word;
                    std::memcpy(&word, in + 24 * size_t(g) + 8 * k, 8);
                    word &= LUMA[k];
                    std::memcpy(out + 24 * size_t(g) + 8 * k, &word, 8);
                }
            for (int x = 4 * groups; x < w; ++x) dst[x] = {src[x].y, 0, 0};
        }
    }

    std::vector<PIXEL_YC> before_, frame_, top_, bottom_;  // bottom_ empty where four do not fit
    int loaded_ = -1;  // the frame n of the pair loaded, -1 for none
};

namespace {

HostOptions crafted_options(const HostOptions &options) {
    HostOptions crafted;
    crafted.module_path = options.module_path;
    crafted.read_ahead = 0;
    return crafted;
}

}  // namespace

CraftedPairs::CraftedPairs(int width, int height, const HostOptions &options) {
    auto frames = std::make_unique<Frames>(width, height);
    frames_ = frames.get();
    session_ = std::make_unique<Host>(std::move(frames), crafted_options(options));
    session_->set_track(1, FINE_GAIN);
    session_->check_reads();
}

CraftedPairs::~CraftedPairs() = default;

// A session of its own for the pairs gives the titles a session of their own
// would: with no key, click or scan, the plug-in's frame callback only
// measures, and its value depends on nothing but the two images, their
// geometry and the gain slider. What the module keeps between renders is left
// alone: the scan request (set by Down or "next" only, which nothing here
// sends; this session's GetFilterTable cleared it), the jump history (changed
// by scans only), the title text (rewritten by each value shown) and the
// metric's kernel (picked once per process). A render that succeeds without
// setting a title counts as not measured, as in a session of its own, whose
// title would then have been the filter's name.
std::optional<Reference> CraftedPairs::measure(int n, const PIXEL_YC *before, const PIXEL_YC *frame, int pitch) {
    frames_->load(n, before, frame, pitch);
    int values[3];
    for (int i = 0; i < 3; ++i) {
        if (i == 2) frames_->second_weave();
        session_->clear_record();
        session_->show_frame(2 * i + 1);
        session_->check_reads();
        if (!session_->last_result() || session_->record().titles.empty() ||
            !title_value(session_->title(), values[i]))
            return std::nullopt;
    }
    return Reference{n, values[0], std::min(values[1], values[2]), values[1], values[2]};
}

void CraftedPairs::frame_shown(Host &host, int n, const std::optional<int> &fine) {
    if (!picker_.pick(n, fine)) return;
    // Frame n - 1 first: asking for a frame makes it the session's cursor, which must end at n.
    const PIXEL_YC *before = host.image(n - 1);
    const PIXEL_YC *frame = host.image(n);
    if (std::optional<Reference> r = measure(n, before, frame, host.pitch())) references_.push_back(*r);
}
