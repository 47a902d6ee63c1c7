// What the bench needs to know of one output PNG: its size, whether the
// pixels at the given probes have the expected colours, and the size of the
// same image encoded by libpng at its defaults (the reference for size), and
// how many pixels differ from another PNG's.
//
//   bench_png_check <file.png> <width> <height> [--libpng] [--same other.png] [x,y,rrggbb ...]
//
// Prints one line: "size=<bytes> dims=<w>x<h> ok=<0|1> bad=<n> libpng=<bytes>
// differ=<pixels>" (differ: -1 without --same, the whole image's pixels when
// the two differ in size or the other does not read).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb; // 3 bytes a pixel
};

bool Read(const char* path, Image& image)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path))
        return false;
    img.format = PNG_FORMAT_RGB;
    image.width = img.width;
    image.height = img.height;
    image.rgb.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, image.rgb.data(), 0, nullptr) != 0;
}

size_t CountingWrite = 0;
void CountBytes(png_structp, png_bytep, png_size_t length)
{
    CountingWrite += length;
}
void NoFlush(png_structp) { }

// libpng's defaults: zlib level 6, every filter tried per row.
size_t LibpngDefaultSize(const Image& image)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    CountingWrite = 0;
    png_set_write_fn(png, nullptr, CountBytes, NoFlush);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return CountingWrite;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(
            stderr, "usage: %s file.png width height [--libpng] [x,y,rrggbb ...]\n", argv[0]);
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    long size = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    Image image;
    const bool read = f && Read(argv[1], image);
    const unsigned wantW = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned wantH = static_cast<unsigned>(std::atoi(argv[3]));
    bool libpng = false;
    const char* same = nullptr;
    int bad = 0;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libpng") == 0) {
            libpng = true;
            continue;
        }
        if (std::strcmp(argv[i], "--same") == 0 && i + 1 < argc) {
            same = argv[++i];
            continue;
        }
        unsigned x = 0, y = 0, colour = 0;
        if (std::sscanf(argv[i], "%u,%u,%x", &x, &y, &colour) != 3)
            continue;
        if (!read || x >= image.width || y >= image.height) {
            ++bad;
            continue;
        }
        const unsigned char* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
        const int dr = std::abs(p[0] - static_cast<int>((colour >> 16) & 255));
        const int dg = std::abs(p[1] - static_cast<int>((colour >> 8) & 255));
        const int db = std::abs(p[2] - static_cast<int>(colour & 255));
        if (dr > 2 || dg > 2 || db > 2)
            ++bad;
    }
    long long differ = -1;
    if (same) {
        Image other;
        differ = static_cast<long long>(image.width) * image.height;
        if (read && Read(same, other) && other.width == image.width
            && other.height == image.height) {
            differ = 0;
            for (size_t p = 0; p < image.rgb.size(); p += 3)
                differ += std::memcmp(&image.rgb[p], &other.rgb[p], 3) != 0;
        }
    }
    const bool ok = read && image.width == wantW && image.height == wantH && bad == 0;
    std::printf("size=%ld dims=%ux%u ok=%d bad=%d libpng=%zu differ=%lld\n", size, image.width,
        image.height, ok ? 1 : 0, bad,
        read && libpng ? LibpngDefaultSize(image) : static_cast<size_t>(0), differ);
    return 0;
}
