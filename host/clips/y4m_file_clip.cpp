#include "host/clips/y4m_file_clip.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>

#include "host/clips/convert.h"

namespace y4m {

namespace {

// Bytes of a file through a small buffer, at a position that can be set anywhere.
class FileScanner {
public:
    FileScanner(const std::string &name, const OsFile &file, std::int64_t size)
        : name_(name), file_(file), size_(size) {}

    std::int64_t position() const { return pos_; }
    void seek(std::int64_t pos) { pos_ = pos; }
    bool ended() const { return ended_; }

    // The next byte, or EOF at the end; a read error is thrown.
    int get() {
        if (pos_ < start_ || pos_ >= start_ + std::int64_t(got_)) {
            std::string error;
            const std::size_t want =
                std::size_t(std::clamp<std::int64_t>(size_ - pos_, 0, sizeof buffer_));
            const std::int64_t got = want ? file_.read_at(pos_, buffer_, want, error) : 0;
            if (got < 0) fail(name_, "cannot read: " + error);
            start_ = pos_;
            got_ = std::size_t(got);
            if (got_ == 0) {
                ended_ = true;
                return EOF;
            }
        }
        return buffer_[pos_++ - start_];
    }

private:
    const std::string &name_;
    const OsFile &file_;
    std::int64_t size_, pos_ = 0, start_ = 0;
    std::size_t got_ = 0;
    bool ended_ = false;
    unsigned char buffer_[4096];
};

// Frames at known offsets of a file, read band by band (a few hundred rows of
// every plane, about BAND_BYTES, with a positional read per plane) and
// converted while the band is in the cache. Each read uses a buffer of its
// own, so threads reading at once share nothing but the file.
class Y4mFileClip final : public Clip {
public:
    static constexpr std::int64_t BAND_BYTES = std::int64_t{1} << 20;

    Y4mFileClip(std::string name, std::unique_ptr<OsFile> file, const Header &h,
                std::vector<std::int64_t> offsets, std::string warning)
        : Clip(std::move(name), h.width, h.height, static_cast<int>(offsets.size())),
          file_(std::move(file)),
          conversion_(h.format, h.width, h.height),
          offsets_(std::move(offsets)) {
        if (!warning.empty()) set_warning(std::move(warning));
        // A band is whole units: the luma rows of the conversion's band unit, with the chroma rows
        // that colour them.
        const Conversion &c = conversion_;
        const int unit = c.band_unit();
        const std::int64_t sample = c.format.bits == 8 ? 1 : 2;
        const std::int64_t chroma_rows = c.format.chroma ? unit >> c.format.shift_y : 0;
        const std::int64_t unit_bytes =
            (std::int64_t{unit} * c.width + 2 * chroma_rows * c.chroma_width) * sample;
        band_rows_ = int(std::min<std::int64_t>(
            std::max<std::int64_t>(BAND_BYTES / unit_bytes, 1) * unit, c.height));
        // Besides its own rows, a 4:2:0 band reads two chroma rows of each plane on either side.
        band_bytes_ = std::min(c.frame_bytes(), (band_rows_ / unit + 1) * unit_bytes +
                                                    (c.format.chroma && c.format.shift_y ? 8 * c.chroma_width * sample : 0));
    }

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= frame_count())
            fail(name(), "frame " + std::to_string(n) + " out of range 0.." +
                             std::to_string(frame_count() - 1));
        const Conversion &c = conversion_;
        const std::int64_t sample = c.format.bits == 8 ? 1 : 2;
        const std::int64_t row = c.width * sample, chroma_row = c.chroma_width * sample;
        Buffer buffer = take_buffer();
        try {
            for (int first = 0; first < c.height; first += band_rows_) {
                const int rows = std::min(band_rows_, c.height - first);
                unsigned char *luma = buffer.get(), *cb = luma + rows * row, *cr = cb;
                read(n, offsets_[n] + first * row, luma, rows * row);
                std::int64_t before = 0;  // chroma bytes read before the band's own first row
                if (c.format.chroma) {
                    const int from = c.band_chroma_first(first);
                    const std::int64_t chroma_rows = c.band_chroma_last(first + rows - 1) - from + 1;
                    const std::int64_t at = offsets_[n] + c.luma_bytes + from * chroma_row;
                    cr = cb + chroma_rows * chroma_row;
                    read(n, at, cb, chroma_rows * chroma_row);
                    read(n, at + c.chroma_bytes, cr, chroma_rows * chroma_row);
                    before = ((first >> c.format.shift_y) - from) * chroma_row;
                }
                convert_active_kernel().run(c, {luma, cb + before, cr + before, first, rows}, dst, pitch);
            }
        } catch (...) {
            give_back(std::move(buffer));
            throw;
        }
        give_back(std::move(buffer));
    }

private:
    using Buffer = std::unique_ptr<unsigned char[]>;

    void read(int n, std::int64_t offset, unsigned char *to, std::int64_t bytes) const {
        std::string error;
        const std::int64_t got = file_->read_at(offset, to, std::size_t(bytes), error);
        if (got != bytes)
            fail(name(), "frame " + std::to_string(n) + " cannot be read (" +
                             (got < 0 ? error : std::string("file shortened")) + ")");
    }

    // A band's bytes: one buffer per thread reading at the same moment, kept for the next read.
    Buffer take_buffer() {
        {
            std::lock_guard<std::mutex> lock(buffers_mutex_);
            if (!buffers_.empty()) {
                Buffer b = std::move(buffers_.back());
                buffers_.pop_back();
                return b;
            }
        }
        try {
            return Buffer(new unsigned char[std::size_t(band_bytes_)]);
        } catch (const std::bad_alloc &) {
            fail(name(), "no memory for " + std::to_string(band_bytes_) + " bytes of frame");
        }
    }
    void give_back(Buffer b) {
        std::lock_guard<std::mutex> lock(buffers_mutex_);
        buffers_.push_back(std::move(b));
    }

    int band_rows_ = 0;
    std::int64_t band_bytes_ = 0;
    std::unique_ptr<OsFile> file_;
    Conversion conversion_;
    std::vector<std::int64_t> offsets_;
    std::mutex buffers_mutex_;
    std::vector<Buffer> buffers_;
};

}  // namespace

void add_offset(const std::string &name, std::vector<std::int64_t> &offsets, std::int64_t at) {
    // Only a file of countless tiny frames can get here; the 32-bit host may lack the memory.
    if (offsets.size() == static_cast<std::size_t>(INT_MAX)) fail(name, "too many frames");
    try {
        offsets.push_back(at);
    } catch (const std::bad_alloc &) {
        fail(name, "too many frames to index");
    }
}

std::unique_ptr<Clip> file_clip(const std::string &name, std::unique_ptr<OsFile> file, const Header &h,
                                FrameIndex index) {
    return std::make_unique<Y4mFileClip>(name, std::move(file), h, std::move(index.offsets),
                                         std::move(index.warning));
}

std::unique_ptr<Clip> open_y4m_file(const std::string &name, std::unique_ptr<OsFile> file,
                                    std::int64_t size) {
    if (size == 0) fail(name, "empty file");
    FileScanner in(name, *file, size);
    const Header h = read_header(in, name);

    // Sizes from the header are only compared with the file's size here; nothing
    // is allocated from them until every frame has been found.
    const std::int64_t frame_bytes = Conversion(h.format, h.width, h.height).frame_bytes();
    FrameIndex frames = index_frames(in, name, frame_bytes, [&](std::int64_t) {
        const std::int64_t data = in.position();
        in.seek(data + frame_bytes);
        return FrameData{data, size - data};
    });
    return file_clip(name, std::move(file), h, std::move(frames));
}

}  // namespace y4m
