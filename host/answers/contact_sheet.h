// Pictures of a scan's stops: each stop's file name carries its value, and a
// contact sheet shows every stop as a labelled crop of it in one picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/outputs/picture_writer.h"
#include "plugin/pixel.h"

// A frame's picture in a dump: frame-000003-v19.png for a stop whose value is
// 19, frame-000002.png for a frame that is only the one before a stop.
std::string dump_name(int frame, std::optional<int> value);

// Where a crop of cw x ch of an image of w x h (rows pitch pixels apart) shows
// the most stripes: its top left corner, the crop centred on the 16 x 16
// block whose rows differ most from both rows around them, kept inside the image.
struct CropAt {
    int x, y;
};
CropAt most_striped_crop(const PIXEL_YC *image, int w, int h, int pitch, int cw, int ch);

// Thumbnails of stops, in order, written as PNG sheets of up to
// THUMBNAILS_PER_SHEET: stops.png, then stops-2.png, stops-3.png ... Each
// thumbnail is a crop of its frame at 1:1 where it is most striped, since any
// scaling down would blur the stripes a scan stops for.
class ContactSheet {
public:
    static constexpr int THUMB_WIDTH = 256, THUMB_HEIGHT = 192;  // at most; smaller frames whole
    static constexpr int COLUMNS = 8;
    static constexpr int THUMBNAILS_PER_SHEET = 256;
    static constexpr int LABEL_HEIGHT = 18;

    ContactSheet() { thumbs_.reserve(THUMBNAILS_PER_SHEET); }

    // A stop of a clip of w x h: its frame number and value, and whether it
    // is only the clip's end. Its thumbnail comes later, from fill, which may
    // run on one of writer's threads: add returns where it goes. A full
    // sheet is handed to writer first, once writer has filled it; writer
    // reports its failures.
    int add(PictureWriter &writer, const std::string &dir, int w, int h, int frame, std::optional<int> value,
            bool end);
    // The thumbnail of the stop add numbered slot: the crop of its frame,
    // image (w x h, rows pitch pixels apart).
    void fill(int slot, const PIXEL_YC *image, int w, int h, int pitch);
    // Hands what is left to writer; the paths of every sheet, written once
    // writer has finished.
    const std::vector<std::string> &finish(PictureWriter &writer, const std::string &dir);

private:
    struct Thumb {
        int frame;
        std::optional<int> value;
        bool end;
        std::vector<PIXEL_YC> pixels;
    };
    void write_sheet(PictureWriter &writer, const std::string &dir);

    int tw_ = 0, th_ = 0;
    std::vector<Thumb> thumbs_;
    std::vector<std::string> written_;
};

// The sheet of count thumbnails (each tw x th) with these labels: COLUMNS
// cells a row (fewer when there are fewer thumbnails), each cell the
// thumbnail above its label, 4-pixel margins between cells.
struct SheetLayout {
    int columns, cell_w, cell_h, width, height;
};
SheetLayout sheet_layout(int count, int tw, int th, const std::vector<std::string> &labels);

// The sheet as one image of width x height, as sheet_layout lays it out.
std::vector<PIXEL_YC> sheet_image(const std::vector<std::vector<PIXEL_YC>> &thumbs, int tw, int th,
                                  const std::vector<std::string> &labels, int &width, int &height);

// The label under a thumbnail: "12: 35", "59: 3 end".
std::string thumb_label(int frame, std::optional<int> value, bool end);
