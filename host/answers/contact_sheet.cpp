/*
 * Names the pictures of a scan's stops and builds labelled contact sheets of them.
 * ContactSheet::add reserves a slot, fill later copies the frame's most striped crop into it, and
 * write_sheet moves the collected crops and labels into a job for the writer, which draws them
 * with sheet_image. A sheet goes out when add finds the slots full or when finish is called.
 * sheet_layout fixes the geometry for both the size announced to the writer and the drawing, so
 * the two agree.
 */
#include "host/answers/contact_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "host/outputs/output_file.h"

namespace {

// A 5 x 7 bitmap font for labels, one row a byte, the high bit of five on the left.
struct Glyph {
    char c;
    unsigned char rows[7];
};
// Covers just the characters thumb_label can produce; a label with others needs new glyphs here.
constexpr Glyph FONT[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};
constexpr PIXEL_YC WHITE{4096, 0, 0}, BAND{600, 0, 0}, GAP{2000, 0, 0};
constexpr int MARGIN = 4;

// Does no clipping: the caller must leave 14 rows and 12 pixels a character. A character without a
// glyph draws nothing but still takes its 12 pixels.
void draw_text(std::vector<PIXEL_YC> &image, int width, int x, int y, const std::string &text) {
    for (char c : text) {
        const Glyph *g = std::find_if(std::begin(FONT), std::end(FONT), [c](const Glyph &f) { return f.c == c; });
        if (g != std::end(FONT))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row] & (0x10 >> col))
                        // Twice the size: 10 x 14 pixels a glyph.
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx)
                                image[size_t(y + 2 * row + dy) * size_t(width) + size_t(x + 2 * col + dx)] = WHITE;
        x += 12;
    }
}

}  // namespace

std::string dump_name(int frame, std::optional<int> value) {
    char name[48];
    if (value) std::snprintf(name, sizeof name, "frame-%06d-v%d.png", frame, *value);
    else std::snprintf(name, sizeof name, "frame-%06d.png", frame);
    return name;
}

std::string thumb_label(int frame, std::optional<int> value, bool end) {
    std::string label = std::to_string(frame) + ": " + (value ? std::to_string(*value) : "-");
    return end ? label + " end" : label;
}

SheetLayout sheet_layout(int count, int tw, int th, const std::vector<std::string> &labels) {
    SheetLayout l;
    // At least one column, so that a count of 0 does not divide by zero below.
    l.columns = std::max(1, std::min(count, ContactSheet::COLUMNS));
    const int rows = (count + l.columns - 1) / l.columns;
    // Each cell wide enough for its label too: 12 pixels a character.
    size_t longest = 0;
    for (const std::string &label : labels) longest = std::max(longest, label.size());
    // Ten thumbnails of 256 x 192 with labels of up to 10 characters: cells of 260 x 214 in 8
    // columns and 2 rows, a sheet of 2084 x 432.
    l.cell_w = std::max(tw, int(longest) * 12) + MARGIN;
    l.cell_h = th + ContactSheet::LABEL_HEIGHT + MARGIN;
    l.width = l.columns * l.cell_w + MARGIN;
    l.height = rows * l.cell_h + MARGIN;
    return l;
}

std::vector<PIXEL_YC> sheet_image(const std::vector<std::vector<PIXEL_YC>> &thumbs, int tw, int th,
                                  const std::vector<std::string> &labels, int &width, int &height) {
    const int count = int(thumbs.size());
    const SheetLayout l = sheet_layout(count, tw, th, labels);
    width = l.width;
    height = l.height;
    // What no cell paints stays GAP: the margins, the unused cells of the last row, and the space
    // beside a thumbnail narrower than its label.
    std::vector<PIXEL_YC> image(size_t(width) * size_t(height), GAP);
    for (int i = 0; i < count; ++i) {
        const int x0 = MARGIN + (i % l.columns) * l.cell_w, y0 = MARGIN + (i / l.columns) * l.cell_h;
        for (int y = 0; y < th; ++y)
            std::copy_n(thumbs[size_t(i)].begin() + std::ptrdiff_t(y) * tw, tw,
                        image.begin() + std::ptrdiff_t(y0 + y) * width + x0);
        for (int y = th; y < th + ContactSheet::LABEL_HEIGHT; ++y)
            std::fill_n(image.begin() + std::ptrdiff_t(y0 + y) * width + x0, l.cell_w - MARGIN, BAND);
        draw_text(image, width, x0 + 2, y0 + th + 2, labels[size_t(i)]);
    }
    return image;
}

CropAt most_striped_crop(const PIXEL_YC *image, int w, int h, int pitch, int cw, int ch) {
    constexpr int BLOCK = 16;
    // Below any sum, so the first block wins even in a flat image; ties keep the earlier block.
    std::int64_t most = -1;
    CropAt at{0, 0};
    for (int by = 0; by + 2 < h; by += BLOCK)
        for (int bx = 0; bx < w; bx += BLOCK) {
            std::int64_t stripes = 0;
            // Rows 0 and h - 1 are left out, as they lack a neighbour on one side.
            for (int y = std::max(by, 1); y < std::min(by + BLOCK, h - 1); ++y) {
                const PIXEL_YC *row = image + std::int64_t(y) * pitch;
                for (int x = bx; x < std::min(bx + BLOCK, w); ++x) {
                    // Positive where the row is above or below both neighbours.
                    const std::int64_t up = row[x].y - row[x - pitch].y, down = row[x].y - row[x + pitch].y;
                    // Rows of 100, 300, 100 give 200 * 200 = 40000; a slope of 100, 200, 300 gives
                    // 100 * -100 and adds nothing.
                    if (up * down > 0) stripes += up * down;
                }
            }
            if (stripes > most) {
                most = stripes;
                at = {bx + BLOCK / 2 - cw / 2, by + BLOCK / 2 - ch / 2};
            }
        }
    // A block at the edge would push the crop outside: with w 1920 and cw 256, bx 1904 gives x
    // 1784, pulled back to 1664.
    return {std::clamp(at.x, 0, std::max(w - cw, 0)), std::clamp(at.y, 0, std::max(h - ch, 0))};
}

int ContactSheet::add(PictureWriter &writer, const std::string &dir, int w, int h, int frame,
                      std::optional<int> value, bool end) {
    // Slots restart at 0 after this, so a slot number holds only until the sheet it belongs to is
    // written.
    if (int(thumbs_.size()) == THUMBNAILS_PER_SHEET) write_sheet(writer, dir);
    // Every thumbnail of a clip the same size.
    tw_ = std::max(1, std::min(w, THUMB_WIDTH));
    th_ = std::max(1, std::min(h, THUMB_HEIGHT));
    // The constructor reserved room for a full sheet, so this never moves the thumbnails that fill
    // may be writing to on another thread.
    thumbs_.push_back({frame, value, end, std::vector<PIXEL_YC>(size_t(tw_) * size_t(th_))});
    return int(thumbs_.size()) - 1;
}

// w and h must be those given to add, since the crop's size was set from them.
void ContactSheet::fill(int slot, const PIXEL_YC *image, int w, int h, int pitch) {
    if (w <= 0 || h <= 0) return;
    std::vector<PIXEL_YC> &pixels = thumbs_[size_t(slot)].pixels;
    const CropAt at = most_striped_crop(image, w, h, pitch, tw_, th_);
    for (int y = 0; y < th_; ++y)
        std::copy_n(image + std::int64_t(at.y + y) * pitch + at.x, tw_, pixels.begin() + std::ptrdiff_t(y) * tw_);
}

void ContactSheet::write_sheet(PictureWriter &writer, const std::string &dir) {
    writer.finish();  // every thumbnail filled
    std::vector<std::vector<PIXEL_YC>> pictures;
    std::vector<std::string> labels;
    for (Thumb &t : thumbs_) {
        pictures.push_back(std::move(t.pixels));
        labels.push_back(thumb_label(t.frame, t.value, t.end));
    }
    // Keeps the reserved capacity, which add relies on.
    thumbs_.clear();
    // The sheet's size now, its picture on the writer's thread.
    const SheetLayout layout = sheet_layout(int(pictures.size()), tw_, th_, labels);
    const std::string name =
        written_.empty() ? "stops.png" : "stops-" + std::to_string(written_.size() + 1) + ".png";
    const std::string path = path_in(dir, name);
    writer.write(
        path,
        [pictures = std::move(pictures), labels = std::move(labels), tw = tw_, th = th_](std::vector<PIXEL_YC> &image) {
            int w = 0, h = 0;
            image = sheet_image(pictures, tw, th, labels, w, h);
        },
        layout.width, layout.height);
    written_.push_back(path);
}

// Does not wait for the last sheet it hands over. Without any stops the list is empty.
const std::vector<std::string> &ContactSheet::finish(PictureWriter &writer, const std::string &dir) {
    if (!thumbs_.empty()) write_sheet(writer, dir);
    return written_;
}
