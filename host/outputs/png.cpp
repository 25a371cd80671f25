#include "host/outputs/png.h"

#include <cstdint>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO  // files are written by OutputFile, which reports every failure
#include <stb/stb_image_write.h>

std::string encode_png(const unsigned char *pixels, int width, int height, int channels) {
    // stb takes the row length as an int of bytes.
    if (width <= 0 || height <= 0 || std::int64_t(width) * channels > INT32_MAX) return {};
    std::string png;
    auto append = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), size_t(size));
    };
    if (!stbi_write_png_to_func(append, &png, width, height, channels, pixels, width * channels))
        return {};
    return png;
}
