#include "host/outputs/png.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// A PNG writer made for speed, since a dump writes a picture per stop: each
// row filtered by the difference from the pixel on its left ("sub", which
// turns the flat areas of a frame into runs of zeros), one greedy LZ77 pass
// with one candidate per hash, and Huffman codes made for each block. The
// rows are made, filtered and compressed a few hundred kilobytes at a time in
// one buffer that slides along the picture, so the picture's bytes are never
// all in memory at once and what is worked on stays in the processor's cache.
// That is as fast as zlib's fastest levels and compresses about as well as
// its default on frames of video.

namespace {

// ---- CRC-32 (chunks) and Adler-32 (the zlib stream) ----------------------------

// The tables are made by the compiler: pictures are encoded on several threads
// at once, and in the static 32-bit build the guard of a function's static
// was seen letting a second thread make a table again while the first used it
// (length 258's code is written twice as the table is made). Eight tables, so
// that the CRC takes eight bytes a step (each table the one before advanced by
// a byte of zeros).
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables CRC_TABLES = [] {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (std::uint32_t n = 0; n < 256; ++n) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}();

std::uint32_t load32(const unsigned char *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Little-endian loads: every x86 and ARM Windows is.
std::uint32_t crc32(const unsigned char *p, size_t n, std::uint32_t crc = 0) {
    const CrcTables &t = CRC_TABLES;
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = load32(p) ^ crc, hi = load32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Adler-32, kept up as the stream's bytes are made.
struct Adler32 {
    std::uint32_t a = 1, b = 0;
    void add(const unsigned char *p, size_t n) {
        while (n > 0) {
            const size_t run = std::min<size_t>(n, 5552);  // the most before b can overflow
            size_t i = 0;
            // Four bytes a step: b gains what four steps of one byte give it,
            // with a and the bytes' sums apart, so the steps do not wait on each other.
            for (; i + 4 <= run; i += 4) {
                const std::uint32_t p0 = p[i], p1 = p[i + 1], p2 = p[i + 2], p3 = p[i + 3];
                b += 4 * a + 4 * p0 + 3 * p1 + 2 * p2 + p3;
                a += p0 + p1 + p2 + p3;
            }
            for (; i < run; ++i) {
                a += p[i];
                b += a;
            }
            a %= 65521;
            b %= 65521;
            p += run;
            n -= run;
        }
    }
    std::uint32_t value() const { return b << 16 | a; }
};

// ---- bits, least significant first ---------------------------------------------

// Into out from its current size on; room made a block at a time, so that a
// code is a store, not an append. Codes of up to 16 bits a call.
class BitWriter {
public:
    explicit BitWriter(std::string &out) : out_(out), size_(out.size()) {}
    ~BitWriter() { out_.resize(size_); }
    // Room for bytes more.
    void reserve(size_t bytes) {
        if (out_.size() < size_ + bytes) out_.resize(std::max(out_.size() * 2, size_ + bytes));
    }
    void put(std::uint32_t bits, int count) {  // count <= 16, within reserve
        buffer_ |= bits << used_;
        used_ += count;
        if (used_ >= 16) {
            out_[size_] = char(buffer_);
            out_[size_ + 1] = char(buffer_ >> 8);
            size_ += 2;
            buffer_ >>= 16;
            used_ -= 16;
        }
    }
    void align() {
        reserve(4);
        while (used_ > 0) {
            out_[size_++] = char(buffer_ & 0xFF);
            buffer_ >>= 8;
            used_ = std::max(used_ - 8, 0);
        }
        buffer_ = 0;
    }
    void append(const char *bytes, size_t n) {
        reserve(n);
        std::memcpy(&out_[size_], bytes, n);
        size_ += n;
    }

private:
    std::string &out_;
    size_t size_;
    std::uint32_t buffer_ = 0;
    int used_ = 0;
};

// ---- Huffman codes ----------------------------------------------------------------

// Code lengths of at most limit bits for the counts: Huffman's, then, when a
// code comes out longer, the longest codes cut to the limit and the lengths
// under it lengthened one at a time until the code is complete again.
std::vector<std::uint8_t> code_lengths(const std::vector<std::uint32_t> &counts, int limit) {
    const int n = int(counts.size());
    std::vector<std::uint8_t> lengths(size_t(n), 0);
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (counts[size_t(i)]) used.push_back(i);
    if (used.empty()) return lengths;
    if (used.size() == 1) {  // two codes of one bit, one unused: a decoder may refuse an incomplete code
        lengths[size_t(used[0])] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return lengths;
    }
    // Huffman's tree in two sorted queues: leaves, then the nodes made.
    std::sort(used.begin(), used.end(), [&](int a, int b) { return counts[size_t(a)] < counts[size_t(b)]; });
    const int leaves = int(used.size());
    std::vector<std::uint64_t> weight(size_t(2 * leaves));
    std::vector<int> parent(size_t(2 * leaves), -1);
    for (int i = 0; i < leaves; ++i) weight[size_t(i)] = counts[size_t(used[size_t(i)])];
    int next_leaf = 0, next_node = leaves, made = leaves;
    auto take = [&] {
        if (next_leaf < leaves && (next_node >= made || weight[size_t(next_leaf)] <= weight[size_t(next_node)]))
            return next_leaf++;
        return next_node++;
    };
    while (made < 2 * leaves - 1) {
        const int a = take(), b = take();
        weight[size_t(made)] = weight[size_t(a)] + weight[size_t(b)];
        parent[size_t(a)] = parent[size_t(b)] = made;
        ++made;
    }
    std::vector<int> depth(size_t(made), 0);
    for (int i = made - 2; i >= 0; --i) depth[size_t(i)] = depth[size_t(parent[size_t(i)])] + 1;
    bool too_long = false;
    for (int i = 0; i < leaves; ++i) {
        int d = depth[size_t(i)];
        if (d > limit) {
            d = limit;
            too_long = true;
        }
        lengths[size_t(used[size_t(i)])] = std::uint8_t(d);
    }
    if (too_long) {
        // Kraft's sum in units of 2^-limit must come back to 2^limit: lengthen
        // the least frequent codes that are shorter than the limit.
        std::int64_t kraft = 0;
        for (int s : used) kraft += std::int64_t(1) << (limit - lengths[size_t(s)]);
        const std::int64_t full = std::int64_t(1) << limit;
        while (kraft > full)
            for (int i = 0; i < leaves && kraft > full; ++i) {
                std::uint8_t &l = lengths[size_t(used[size_t(i)])];
                if (l < limit) {
                    kraft -= std::int64_t(1) << (limit - l - 1);
                    ++l;
                }
            }
        // Then, where that left room, the most frequent codes shortened into
        // it: a complete code. The longest code's share always fits the room.
        while (kraft < full)
            for (int i = leaves - 1; i >= 0 && kraft < full; --i) {
                std::uint8_t &l = lengths[size_t(used[size_t(i)])];
                if (l > 1 && kraft + (std::int64_t(1) << (limit - l)) <= full) {
                    kraft += std::int64_t(1) << (limit - l);
                    --l;
                }
            }
    }
    return lengths;
}

// Canonical codes for the lengths, bit-reversed for writing least significant first.
std::vector<std::uint16_t> canonical_codes(const std::vector<std::uint8_t> &lengths) {
    int count[16] = {}, next[16] = {};
    for (std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    for (int bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const int l = lengths[i];
        if (!l) continue;
        unsigned c = unsigned(next[l]++), r = 0;
        for (int k = 0; k < l; ++k) r |= ((c >> k) & 1u) << (l - 1 - k);
        codes[i] = std::uint16_t(r);
    }
    return codes;
}

// ---- deflate ------------------------------------------------------------------------

constexpr int MIN_MATCH = 4, MAX_MATCH = 258, WINDOW = 32768;
constexpr int HASH_BITS = 15;
constexpr size_t BLOCK_TOKENS = 1 << 16;

constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Tables {
    std::uint8_t length_code[MAX_MATCH + 1]{};  // by length: index into LENGTH_BASE
    std::uint8_t dist_code[512]{};              // distances 1..256 by d - 1, larger by 256 + ((d - 1) >> 7)
    constexpr Tables() {
        for (int code = 0; code < 29; ++code) {
            const int last = code == 28 ? MAX_MATCH : LENGTH_BASE[code] + (1 << LENGTH_EXTRA[code]) - 1;
            for (int len = LENGTH_BASE[code]; len <= last && len <= MAX_MATCH; ++len)
                length_code[len] = std::uint8_t(code);
        }
        length_code[0] = length_code[1] = length_code[2] = 0;
        for (int code = 0; code < 30; ++code)
            for (int d = DIST_BASE[code]; d < DIST_BASE[code] + (1 << DIST_EXTRA[code]) && d <= WINDOW; ++d) {
                if (d <= 256) dist_code[d - 1] = std::uint8_t(code);
                else dist_code[256 + ((d - 1) >> 7)] = std::uint8_t(code);
            }
    }
    constexpr int distance_code(int d) const { return d <= 256 ? dist_code[d - 1] : dist_code[256 + ((d - 1) >> 7)]; }
};
constexpr Tables TABLES;

// A token: a literal byte (length 0), or a match of length 3..258 at distance 1..32768.
struct Token {
    std::uint16_t length;
    std::uint16_t value;  // the literal, or the distance less one
};

constexpr std::uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One block with Huffman codes of its own.
void write_block(BitWriter &bits, const Token *tokens, size_t count, bool last) {
    const Tables &t = TABLES;
    // At most 48 bits a token, and the codes' lengths before them.
    bits.reserve(count * 6 + 1024);
    std::vector<std::uint32_t> lit_counts(286, 0), dist_counts(30, 0);
    for (const Token &k : std::span(tokens, count)) {
        if (k.length == 0) {
            ++lit_counts[k.value];
        } else {
            ++lit_counts[size_t(257 + t.length_code[k.length])];
            ++dist_counts[size_t(t.distance_code(k.value + 1))];
        }
    }
    lit_counts[256] = 1;
    if (std::all_of(dist_counts.begin(), dist_counts.end(), [](std::uint32_t c) { return c == 0; }))
        dist_counts[0] = 1;  // a decoder may want one distance code
    const std::vector<std::uint8_t> lit_lengths = code_lengths(lit_counts, 15);
    const std::vector<std::uint8_t> dist_lengths = code_lengths(dist_counts, 15);
    int hlit = 286, hdist = 30;
    while (hlit > 257 && !lit_lengths[size_t(hlit - 1)]) --hlit;
    while (hdist > 1 && !dist_lengths[size_t(hdist - 1)]) --hdist;

    // Both sets of lengths, run-length coded with the code-length alphabet.
    std::vector<std::uint8_t> all(lit_lengths.begin(), lit_lengths.begin() + hlit);
    all.insert(all.end(), dist_lengths.begin(), dist_lengths.begin() + hdist);
    struct Run {
        std::uint8_t symbol, extra;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < all.size();) {
        const std::uint8_t l = all[i];
        size_t n = 1;
        while (i + n < all.size() && all[i + n] == l) ++n;
        size_t left = n;
        if (l == 0) {
            while (left >= 11) {
                const size_t r = std::min<size_t>(left, 138);
                runs.push_back({18, std::uint8_t(r - 11)});
                left -= r;
            }
            if (left >= 3) {
                runs.push_back({17, std::uint8_t(left - 3)});
                left = 0;
            }
        } else {
            runs.push_back({l, 0});
            --left;
            while (left >= 3) {
                const size_t r = std::min<size_t>(left, 6);
                runs.push_back({16, std::uint8_t(r - 3)});
                left -= r;
            }
        }
        for (; left > 0; --left) runs.push_back({l, 0});
        i += n;
    }
    std::vector<std::uint32_t> cl_counts(19, 0);
    for (const Run &r : runs) ++cl_counts[r.symbol];
    const std::vector<std::uint8_t> cl_lengths = code_lengths(cl_counts, 7);
    const std::vector<std::uint16_t> cl_codes = canonical_codes(cl_lengths);
    int hclen = 19;
    while (hclen > 4 && !cl_lengths[CODE_LENGTH_ORDER[hclen - 1]]) --hclen;

    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2);  // dynamic codes
    bits.put(std::uint32_t(hlit - 257), 5);
    bits.put(std::uint32_t(hdist - 1), 5);
    bits.put(std::uint32_t(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) bits.put(cl_lengths[CODE_LENGTH_ORDER[i]], 3);
    for (const Run &r : runs) {
        bits.put(cl_codes[r.symbol], cl_lengths[r.symbol]);
        if (r.symbol == 16) bits.put(r.extra, 2);
        else if (r.symbol == 17) bits.put(r.extra, 3);
        else if (r.symbol == 18) bits.put(r.extra, 7);
    }

    const std::vector<std::uint16_t> lit_codes = canonical_codes(lit_lengths);
    const std::vector<std::uint16_t> dist_codes = canonical_codes(dist_lengths);
    for (const Token &k : std::span(tokens, count)) {
        if (k.length == 0) {
            bits.put(lit_codes[k.value], lit_lengths[k.value]);
            continue;
        }
        const int lc = t.length_code[k.length];
        bits.put(lit_codes[size_t(257 + lc)], lit_lengths[size_t(257 + lc)]);
        if (LENGTH_EXTRA[lc]) bits.put(std::uint32_t(k.length - LENGTH_BASE[lc]), LENGTH_EXTRA[lc]);
        const int d = k.value + 1, dc = t.distance_code(d);
        bits.put(dist_codes[size_t(dc)], dist_lengths[size_t(dc)]);
        if (DIST_EXTRA[dc]) bits.put(std::uint32_t(d - DIST_BASE[dc]), DIST_EXTRA[dc]);
    }
    bits.put(lit_codes[256], lit_lengths[256]);
}

// The zlib stream of rows of row bytes each, made by make_row(y, out) into
// out, appended to out. The caller keeps the stream within INT32_MAX bytes, so
// that positions in it are 32-bit ints, cheap in the 32-bit build.
void deflate_rows(int rows, size_t row, const std::function<void(int, unsigned char *)> &make_row,
                  std::string &out) {
    using Pos = std::int32_t;
    {
        const char header[2] = {char(0x78), char(0x01)};  // deflate, 32 KiB window, fastest: a multiple of 31
        out.append(header, 2);
    }
    // The buffer: the window behind the next byte to code, the bytes made
    // ahead of it, room for rows to come. base is the stream's position of
    // its first byte.
    const size_t room = std::max<size_t>(row, 128 * 1024);
    const size_t capacity = WINDOW + MAX_MATCH + MIN_MATCH + 2 * room;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);  // bytes as they are made
    Pos base = 0, made = 0, next = 0;  // stream positions: made up to, coded up to
    int rows_made = 0;
    Adler32 adler;
    std::vector<std::int32_t> head(size_t(1) << HASH_BITS, -1);
    auto hash = [](std::uint32_t v) { return (v * 2654435761u) >> (32 - HASH_BITS); };
    std::vector<Token> tokens(BLOCK_TOKENS);
    size_t count = 0;
    BitWriter bits(out);
    while (next < made || rows_made < rows) {
        // Rows while they fit, the window slid along first when they do not.
        if (rows_made < rows) {
            if (size_t(made - base) + row > capacity) {
                const Pos keep = std::max(base, next - WINDOW);
                std::memmove(buffer.get(), buffer.get() + (keep - base), size_t(made - keep));
                base = keep;
            }
            while (rows_made < rows && size_t(made - base) + row <= capacity) {
                unsigned char *at = buffer.get() + (made - base);
                make_row(rows_made++, at);
                adler.add(at, row);
                made += Pos(row);
            }
        }
        // Coded up to where a longest match still has all its bytes made.
        const bool all = rows_made == rows;
        const Pos until = all ? made : made - MAX_MATCH - MIN_MATCH;
        const unsigned char *data = buffer.get() - base;  // indexed by stream position
        Pos i = next;
        while (i < until) {
            if (i + MIN_MATCH <= made) {
                const std::uint32_t here = load32(data + i);
                std::int32_t &slot = head[hash(here)];
                const std::int32_t candidate = slot;
                slot = std::int32_t(i);
                if (candidate >= 0 && i - candidate <= WINDOW && load32(data + candidate) == here) {
                    const Pos most = std::min<Pos>(MAX_MATCH, made - i);
                    Pos len = MIN_MATCH;
                    // Four bytes at a time, then the first that differs.
                    while (len + 4 <= most) {
                        const std::uint32_t differ = load32(data + candidate + len) ^ load32(data + i + len);
                        if (differ) {
                            len += __builtin_ctz(differ) / 8;  // little-endian: the lowest byte first
                            break;
                        }
                        len += 4;
                    }
                    if (len + 4 > most)
                        while (len < most && data[candidate + len] == data[i + len]) ++len;
                    tokens[count++] = {std::uint16_t(len), std::uint16_t(i - candidate - 1)};
                    // The match's last position in the table too, so that the next match can follow on.
                    const Pos end = i + len;
                    if (end - 1 > i && end - 1 + MIN_MATCH <= made)
                        head[hash(load32(data + end - 1))] = std::int32_t(end - 1);
                    i = end;
                } else {
                    tokens[count++] = {0, data[i]};
                    ++i;
                }
            } else {
                tokens[count++] = {0, data[i]};
                ++i;
            }
            if (count == BLOCK_TOKENS) {
                write_block(bits, tokens.data(), count, false);
                count = 0;
            }
        }
        next = i;
    }
    write_block(bits, tokens.data(), count, true);
    bits.align();
    const std::uint32_t a = adler.value();
    const char trailer[4] = {char(a >> 24), char(a >> 16), char(a >> 8), char(a)};
    bits.append(trailer, 4);
}

// The "sub" filter of a row of n bytes, pixels of channels bytes: each byte
// less the byte a pixel to its left. Four bytes a step, each byte's
// difference apart in one 32-bit word (its top bit handled alone, so no
// borrow crosses into the next byte).
void sub_filter(const unsigned char *in, size_t n, int channels, unsigned char *out) {
    const size_t c = size_t(std::min<size_t>(size_t(channels), n));
    std::memcpy(out, in, c);
    size_t x = c;
    constexpr std::uint32_t HIGH = 0x80808080u;
    for (; x + 4 <= n; x += 4) {
        const std::uint32_t a = load32(in + x), b = load32(in + x - c);
        const std::uint32_t d = ((a | HIGH) - (b & ~HIGH)) ^ ((a ^ ~b) & HIGH);
        std::memcpy(out + x, &d, 4);
    }
    for (; x < n; ++x) out[x] = std::uint8_t(in[x] - in[x - c]);
}

void put_u32(std::string &out, std::uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// A chunk: its length, type and data, and the CRC of type and data.
void put_chunk(std::string &png, const char type[4], const std::string &data) {
    put_u32(png, std::uint32_t(data.size()));
    const size_t start = png.size();
    png.append(type, 4);
    png += data;
    put_u32(png, crc32(reinterpret_cast<const unsigned char *>(png.data() + start), png.size() - start));
}

}  // namespace

std::string encode_png_rows(int width, int height, int channels,
                            const std::function<const unsigned char *(int, unsigned char *)> &row) {
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return {};
    const std::int64_t bytes = std::int64_t(width) * channels;
    // The filtered rows, each a filter byte first, a stream a 32-bit position reaches.
    if ((bytes + 1) * height > INT32_MAX) return {};
    const unsigned char ihdr[13] = {
        std::uint8_t(width >> 24), std::uint8_t(width >> 16), std::uint8_t(width >> 8), std::uint8_t(width),
        std::uint8_t(height >> 24), std::uint8_t(height >> 16), std::uint8_t(height >> 8), std::uint8_t(height),
        8, std::uint8_t(channels == 4 ? 6 : 2), 0, 0, 0};  // 8 bits, RGB(A), deflate, filters per row, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", std::string(reinterpret_cast<const char *>(ihdr), 13));
    // The IDAT chunk's data made in place, its length and CRC put in after.
    const size_t idat = png.size();
    png.append(8, '\0');
    std::memcpy(&png[idat + 4], "IDAT", 4);
    png.reserve(idat + size_t(bytes * height / 2));
    std::vector<unsigned char> raw(static_cast<size_t>(bytes));
    deflate_rows(height, size_t(bytes) + 1,
                 [&](int y, unsigned char *out) {
                     *out++ = 1;  // sub
                     sub_filter(row(y, raw.data()), size_t(bytes), channels, out);
                 },
                 png);
    const size_t length = png.size() - idat - 8;
    for (int k = 0; k < 4; ++k) png[idat + size_t(k)] = char(length >> (24 - 8 * k));
    put_u32(png, crc32(reinterpret_cast<const unsigned char *>(png.data() + idat + 4), length + 4));
    put_chunk(png, "IEND", {});
    return png;
}

std::string encode_png(const unsigned char *pixels, int width, int height, int channels) {
    const size_t row = size_t(std::max(width, 0)) * size_t(channels);
    return encode_png_rows(width, height, channels,
                           [pixels, row](int y, unsigned char *) { return pixels + size_t(y) * row; });
}
