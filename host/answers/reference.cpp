#include "host/answers/reference.h"

#include "host/system/interrupt.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

// The frames of one reference in the crafted session: frame n - 1, frame n,
// frame n - 1, frame n with frame n - 1's odd rows, frame n - 1, frame n with
// frame n - 1's even rows. The plug-in is shown the odd ones, each measured
// against the frame before it.
constexpr int PAIR_FRAMES = 6;

// The crafted frames of every reference as one clip: frames PAIR_FRAMES * k ..
// PAIR_FRAMES * k + 5 are those of the k-th reference, composed as they are
// read from the two source frames loaded for it. Only the reference loaded
// last can be read, so the session that shows it reads on its own thread only
// (no read-ahead), and the images its pool kept of earlier references are
// never asked for again: their frame numbers are never shown again.
class CraftedPairs final : public Clip {
public:
    CraftedPairs(int width, int height, int references)
        : Clip("crafted pairs", width, height, PAIR_FRAMES * references),
          before_(size_t(std::int64_t(width) * height)), frame_(before_.size()) {}

    // The luma of frames n - 1 and n of source, in that order, for reference
    // k: subsampled chroma is shared by rows of both fields, so it would not
    // weave as the fields do. Luma alone is a third of the frames' memory
    // (at 2^26 pixels, 256 MiB for the two instead of 768). Frame n - 1 is not
    // read again when it is the frame the reference before loaded as its n,
    // as in a run of consecutive frames.
    void load(int k, Clip &source, int n) {
        const bool follows = loaded_ >= 0 && source_frame_ == n - 1;
        loaded_ = -1;
        source_frame_ = -1;
        if (follows) std::swap(before_, frame_);
        std::vector<PIXEL_YC> read(before_.size());
        for (const auto &[frame, luma] : {std::pair{n - 1, &before_}, std::pair{n, &frame_}}) {
            if (follows && frame == n - 1) continue;
            source.read_frame(frame, read.data(), width());
            std::transform(read.begin(), read.end(), luma->begin(), [](const PIXEL_YC &p) { return p.y; });
        }
        loaded_ = k;
        source_frame_ = n;
    }

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n / PAIR_FRAMES != loaded_)
            throw ClipError(name() + ": frame " + std::to_string(n) + " is not one of reference " +
                            std::to_string(loaded_) + "'s");
        const int part = n % PAIR_FRAMES, w = width();
        for (int row = 0; row < height(); ++row) {
            // Parts 3 and 5 take the rows of one parity (odd, then even) from frame n - 1.
            const bool before = part % 2 == 0 || (part == 3 && row % 2 == 1) || (part == 5 && row % 2 == 0);
            const short *from = (before ? before_ : frame_).data() + std::ptrdiff_t(std::int64_t(row) * w);
            PIXEL_YC *to = dst + std::ptrdiff_t(std::int64_t(row) * pitch);
            for (int x = 0; x < w; ++x) to[x] = {from[x], 0, 0};
        }
    }

private:
    std::vector<short> before_, frame_;
    int loaded_ = -1;        // the reference whose frames are loaded, -1 for none
    int source_frame_ = -1;  // its frame n in the source clip
};

}  // namespace

// One session for every reference gives the titles a session of its own
// would: with no key, click or scan, the plug-in's frame callback only
// measures, and its value depends on nothing but the two images, their
// geometry and the gain slider. What the module keeps between renders is
// left alone: the scan request (set by Down or "next" only, which nothing
// here sends; the session's GetFilterTable cleared it), the jump history
// (changed by scans only), the title text (rewritten by each value shown) and
// the metric's kernel (picked once per process). The frame count, which
// differs, is read by scans only. A render that succeeds without setting a
// title counts as not measured, as in a session of its own, whose title
// would then have been the filter's name.
std::vector<Reference> measure_references(Clip &clip, const HostOptions &options,
                                          const std::vector<int> &frames) {
    std::vector<int> measured_frames;
    for (int n : frames)
        if (n >= 1 && n < clip.frame_count()) measured_frames.push_back(n);
    std::vector<Reference> out;
    if (measured_frames.empty()) return out;
    if (measured_frames.size() > size_t(INT_MAX / PAIR_FRAMES))
        throw HostError("too many frames for crafted pairs: " + std::to_string(measured_frames.size()));

    auto owned = std::make_unique<CraftedPairs>(clip.width(), clip.height(), int(measured_frames.size()));
    CraftedPairs &pairs = *owned;
    // The first reference's frames before the session, which renders frame 0 as it starts.
    pairs.load(0, clip, measured_frames[0]);
    HostOptions session_options = options;
    session_options.read_ahead = 0;
    Host session(std::move(owned), session_options);
    session.set_track(1, FINE_GAIN);
    session.check_reads();
    for (size_t k = 0; k < measured_frames.size(); ++k) {
        stop_if_interrupted("interrupted while measuring crafted pairs for the verdict");
        const int n = measured_frames[k];
        if (k > 0) {
            // Between renders the plug-in holds no image: the last reference's
            // go before this one's frames are read, which leaves room for them.
            session.release_images();
            pairs.load(int(k), clip, n);
        }
        int values[3];
        bool measured = true;
        for (int i = 0; i < 3 && measured; ++i) {
            session.clear_record();
            session.show_frame(PAIR_FRAMES * int(k) + 2 * i + 1);
            session.check_reads();
            measured = session.last_result() && !session.record().titles.empty() &&
                       title_value(session.title(), values[i]);
        }
        if (measured) out.push_back({n, values[0], std::min(values[1], values[2])});
    }
    return out;
}
