// Whether PNG images hold the same pixels, whatever their encodings: reads
// pairs of paths from standard input, one pair a line ("a.png b.png"), and
// prints one line for each, in order:
//   same <w>x<h>
//   differs <n> px, first at <x>,<y>
//   dims <w>x<h> <w>x<h>
//   unreadable <path>
//
//   bench_png_same < pairs.txt
#include <png.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

bool Read(const std::string& path, Image& image)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGBA;
    image.width = img.width;
    image.height = img.height;
    image.rgba.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

} // namespace

int main()
{
    std::string line;
    Image a;
    Image b;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string pa;
        std::string pb;
        if (!(in >> pa >> pb))
            continue;
        if (!Read(pa, a)) {
            std::printf("unreadable %s\n", pa.c_str());
        } else if (!Read(pb, b)) {
            std::printf("unreadable %s\n", pb.c_str());
        } else if (a.width != b.width || a.height != b.height) {
            std::printf("dims %ux%u %ux%u\n", a.width, a.height, b.width, b.height);
        } else {
            size_t differ = 0;
            size_t first = 0;
            const auto* pa32 = a.rgba.data();
            const auto* pb32 = b.rgba.data();
            for (size_t i = 0, n = static_cast<size_t>(a.width) * a.height; i < n; ++i) {
                if (std::memcmp(pa32 + i * 4, pb32 + i * 4, 4) != 0 && differ++ == 0)
                    first = i;
            }
            if (differ == 0)
                std::printf("same %ux%u\n", a.width, a.height);
            else
                std::printf("differs %zu px, first at %zu,%zu\n", differ, first % a.width,
                    first / a.width);
        }
        std::fflush(stdout);
    }
    return 0;
}
