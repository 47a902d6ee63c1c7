// Which deflate the strip encoder should use: the filtered rows of a real
// stitched page (inflated from a PNG that bench.mjs wrote) compressed in
// strips of about 1 MiB, each primed with the 32 KiB before it, by zlib and
// by ISA-L at their levels. Prints total size and single-core time.
//
//   bench_strip_codecs <file.png>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint32_t Be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> FilteredRows(const std::vector<unsigned char>& png)
{
    std::vector<unsigned char> stream;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT"))
            stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    std::vector<uint8_t> out(size_t(Be32(&png[16])) * 3 * Be32(&png[20]) + Be32(&png[20]));
    uLongf size = out.size();
    uncompress(out.data(), &size, stream.data(), stream.size());
    out.resize(size);
    return out;
}

constexpr size_t Strip = 1 << 20;
constexpr size_t Window = 32768;

size_t Zlib(const std::vector<uint8_t>& data, int level)
{
    size_t total = 0;
    std::vector<uint8_t> out(compressBound(Strip) + 64);
    for (size_t at = 0; at < data.size(); at += Strip) {
        const size_t n = std::min(Strip, data.size() - at);
        z_stream z {};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED);
        if (at)
            deflateSetDictionary(&z, data.data() + at - Window, Window);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = n;
        z.next_out = out.data();
        z.avail_out = out.size();
        deflate(&z, Z_SYNC_FLUSH);
        total += z.total_out;
        deflateEnd(&z);
    }
    return total;
}

size_t Isal(const std::vector<uint8_t>& data, int level)
{
    static const uint32_t levelBuf[] = { ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
        ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT };
    std::vector<uint8_t> scratch(levelBuf[level]);
    size_t total = 0;
    std::vector<uint8_t> out(compressBound(Strip) + 64);
    for (size_t at = 0; at < data.size(); at += Strip) {
        const size_t n = std::min(Strip, data.size() - at);
        isal_zstream z;
        isal_deflate_init(&z);
        z.level = level;
        z.level_buf = scratch.data();
        z.level_buf_size = scratch.size();
        z.flush = SYNC_FLUSH;
        z.end_of_stream = 0;
        if (at)
            isal_deflate_set_dict(&z, const_cast<uint8_t*>(data.data() + at - Window), Window);
        z.next_in = const_cast<uint8_t*>(data.data() + at);
        z.avail_in = n;
        z.next_out = out.data();
        z.avail_out = out.size();
        isal_deflate(&z);
        total += z.total_out;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)), {});
    const std::vector<uint8_t> data = FilteredRows(png);
    std::printf("%zu filtered bytes in strips of %zu\n", data.size(), Strip);
    const auto run = [&](const char* name, int level,
                         size_t (*f)(const std::vector<uint8_t>&, int)) {
        const auto t0 = std::chrono::steady_clock::now();
        const size_t size = f(data, level);
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
        std::printf("%-6s level %d: %10zu bytes  %7.0f ms on one core\n", name, level, size, ms);
    };
    for (int level : { 1, 3, 6, 9 })
        run("zlib", level, Zlib);
    for (int level : { 0, 1, 2, 3 })
        run("isa-l", level, Isal);
}
