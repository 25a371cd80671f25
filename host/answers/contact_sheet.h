// Pictures of a scan's stops: each stop's file name carries its value, and a
// contact sheet shows every stop as a labelled thumbnail in one picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin/pixel.h"

// A frame's picture in a dump: frame-000003-v19.png for a stop whose value is
// 19, frame-000002.png for a frame that is only the one before a stop.
std::string dump_name(int frame, std::optional<int> value);

// Thumbnails of stops, in order, written as PNG sheets of up to
// THUMBNAILS_PER_SHEET: stops.png, then stops-2.png, stops-3.png ...
class ContactSheet {
public:
    static constexpr int THUMB_WIDTH = 160;  // at most; smaller frames stay 1:1
    static constexpr int COLUMNS = 8;
    static constexpr int THUMBNAILS_PER_SHEET = 256;
    static constexpr int LABEL_HEIGHT = 18;

    // A stop: its picture (w x h, rows pitch pixels apart), frame number and
    // value, and whether it is only the clip's end. Writes a full sheet into
    // dir; throws OutputError when it cannot.
    void add(const std::string &dir, const PIXEL_YC *image, int w, int h, int pitch, int frame,
             std::optional<int> value, bool end);
    // Writes what is left; the paths of every sheet written.
    const std::vector<std::string> &finish(const std::string &dir);

private:
    struct Thumb {
        int frame;
        std::optional<int> value;
        bool end;
        std::vector<PIXEL_YC> pixels;
    };
    void write_sheet(const std::string &dir);

    int tw_ = 0, th_ = 0;
    std::vector<Thumb> thumbs_;
    std::vector<std::string> written_;
};

// The sheet of thumbnails (each tw x th) as one image of width x height:
// COLUMNS cells a row (fewer when there are fewer thumbnails), each cell the
// thumbnail above its label, 4-pixel margins between cells.
std::vector<PIXEL_YC> sheet_image(const std::vector<std::vector<PIXEL_YC>> &thumbs, int tw, int th,
                                  const std::vector<std::string> &labels, int &width, int &height);

// The label under a thumbnail: "12: 35", "59: 3 end".
std::string thumb_label(int frame, std::optional<int> value, bool end);
