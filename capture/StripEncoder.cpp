#include "StripEncoder.h"

#include <QtEndian>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <zlib.h>

namespace {

// zlib's level 6 with the five predictors tried per row is what a PNG file
// usually gets. On a 1440 x 30000 page of text and photos it makes 11.6 MB
// in 1.3 s of one core, spread over the capture; ISA-L's fast levels take
// 75 ms but make 13.0 MB, more than a tenth over a default PNG, and its
// level 3 is no faster than zlib's.
constexpr int ZlibLevel = 6;
constexpr size_t Window = 32768;
// Once the last row is in, only the strips still open stand between it and
// the file: strips of 128 KiB take a 1440 x 6000 image of text and photos
// through in 80-95 ms where 512 KiB take 104-110 ms (small ones for the last
// 4 MiB only: 99-104 ms). They cost a few more filtered rows of dictionary
// per strip (3 % more CPU) and each strip's flush and code tables: the same
// size on text and photos, 6 % more on flat colour (62.5 -> 66.5 KB).
constexpr size_t StripBytes = 1 << 17;
// Four cores keep up with a slab every 300 ms with time to spare. A single
// shot, or the last slab, is all tail: there six take a 1440 x 6000 image
// through in 93-101 ms against 110-124 ms on four, its row decode alone taking
// 56-67 ms. More only hold more strips in memory.
constexpr int MostThreads = 6;

void PutBe32(QByteArray& out, uint32_t v)
{
    const char b[4] = { static_cast<char>(v >> 24), static_cast<char>(v >> 16),
        static_cast<char>(v >> 8), static_cast<char>(v) };
    out.append(b, 4);
}

void PutChunk(QByteArray& out, const char* type, const char* data, size_t length)
{
    PutBe32(out, static_cast<uint32_t>(length));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, static_cast<qsizetype>(length));
    const uInt crc = static_cast<uInt>(crc32(
        0, reinterpret_cast<const Bytef*>(out.constData() + start), static_cast<uInt>(length + 4)));
    PutBe32(out, crc);
}

// The five predictors of count bytes x, and the sum of each one's costs (a
// byte's distance from zero as a signed value). a, b, c: the bytes to the
// left, above and above left, as PNG names them. Every byte stands alone, with
// no branch, so that the compiler runs the loop on vector lanes (at -O3, see
// CMakeLists.txt).
void Predict(const uint8_t* __restrict x, const uint8_t* __restrict a, const uint8_t* __restrict b,
    const uint8_t* __restrict c, size_t count, uint8_t* __restrict c0, uint8_t* __restrict c1,
    uint8_t* __restrict c2, uint8_t* __restrict c3, uint8_t* __restrict c4, uint32_t* sums)
{
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (size_t i = 0; i < count; ++i) {
        const int16_t xi = x[i], ai = a[i], bi = b[i], ci = c[i];
        // |d| as the larger of d and -d, which plain SSE2 has for 16 bits.
        const auto distance = [](int d) { return static_cast<int16_t>(std::max(d, -d)); };
        const int16_t pa = distance(bi - ci);
        const int16_t pb = distance(ai - ci);
        const int16_t pc = distance(ai + bi - 2 * ci);
        const int16_t paeth = (pa <= pb) & (pa <= pc) ? ai : (pb <= pc ? bi : ci);
        const uint8_t f0 = static_cast<uint8_t>(xi);
        const uint8_t f1 = static_cast<uint8_t>(xi - ai);
        const uint8_t f2 = static_cast<uint8_t>(xi - bi);
        const uint8_t f3 = static_cast<uint8_t>(xi - ((ai + bi) >> 1));
        const uint8_t f4 = static_cast<uint8_t>(xi - paeth);
        c0[i] = f0;
        c1[i] = f1;
        c2[i] = f2;
        c3[i] = f3;
        c4[i] = f4;
        const auto cost = [](uint8_t v) -> uint32_t {
            const uint8_t negated = static_cast<uint8_t>(-v);
            return v < negated ? v : negated;
        };
        s0 += cost(f0);
        s1 += cost(f1);
        s2 += cost(f2);
        s3 += cost(f3);
        s4 += cost(f4);
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
    sums[4] = s4;
}

} // namespace

// Done a byte at a time with branches, the predictors took about as long as
// deflating the row at level 6; on vector lanes the whole encode takes about
// 30 % less.
void FilterPngRow(
    const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* scratch, uint8_t* out)
{
    constexpr size_t bpp = 3;
    static const uint8_t zeros[bpp] = {};
    uint64_t sums[5] = {};
    // Sums in 32 bits stay exact over blocks of 2^24 bytes (each adds at most 128).
    constexpr size_t block = size_t { 1 } << 24;
    const auto predict = [&](size_t from, size_t count, const uint8_t* a, const uint8_t* b,
                             const uint8_t* c) {
        for (size_t done = 0; done < count; done += block) {
            const size_t part = std::min(block, count - done);
            const size_t at = from + done;
            uint32_t partSums[5];
            Predict(row + at, a + done, b + done, c + done, part, scratch + at, scratch + n + at,
                scratch + 2 * n + at, scratch + 3 * n + at, scratch + 4 * n + at, partSums);
            for (int f = 0; f < 5; ++f)
                sums[f] += partSums[f];
        }
    };
    // The first pixel has zeros to its left, the top row zeros above it.
    const size_t head = std::min(n, bpp);
    std::vector<uint8_t> none;
    if (!prior) {
        none.assign(n, 0);
        prior = none.data();
    }
    predict(0, head, zeros, prior, zeros);
    if (n > head)
        predict(head, n - head, row, prior + head, prior);
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best])
            best = f;
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, scratch + n * static_cast<size_t>(best), n);
}

struct TStripEncoder::Strip {
    // Raw rows: an optional row above, the rows that prime the dictionary,
    // then the strip's own rows.
    std::vector<uint8_t> Rows;
    int Lead = 0; // rows before the strip's own
    bool HasAbove = false; // the first row only serves as the row above
    int Count = 0;
    bool Last = false;

    bool Done = false;
    bool Ok = false;
    std::vector<uint8_t> Deflated;
    std::vector<uint8_t> Filtered;
    std::vector<uint8_t> Scratch;
    uint32_t Adler = 1;
    size_t FilteredBytes = 0;
};

TStripEncoder::TStripEncoder(int threads, int stripRows)
    : FThreads(threads > 0
            ? threads
            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MostThreads))
    , FStripRows(stripRows)
{
}

TStripEncoder::~TStripEncoder()
{
    Stop();
}

void TStripEncoder::Stop()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FWorkers)
        t.join();
    FWorkers.clear();
}

bool TStripEncoder::Begin(int width, int height, QString& reason)
{
    reason.clear();
    if (FBegun || FFailed) {
        reason = QStringLiteral("the encoder is already in use");
        return false;
    }
    if (width < 1 || height < 1 || width > INT_MAX / 3 - 1) {
        FFailed = true;
        reason = QStringLiteral("invalid image size %1 x %2").arg(width).arg(height);
        return false;
    }
    try {
        FRowBytes = static_cast<size_t>(width) * 3;
        FRowsLeft = height;
        if (FStripRows <= 0)
            FStripRows = static_cast<int>(std::max<size_t>(1, StripBytes / FRowBytes));
        FRaw.reserve(FRowBytes * static_cast<size_t>(FStripRows));
        FOut.append("\x89PNG\r\n\x1a\n", 8);
        QByteArray ihdr;
        PutBe32(ihdr, static_cast<uint32_t>(width));
        PutBe32(ihdr, static_cast<uint32_t>(height));
        ihdr.append(
            "\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, adaptive filters, no interlace
        PutChunk(FOut, "IHDR", ihdr.constData(), static_cast<size_t>(ihdr.size()));
        for (int i = 0; i < FThreads; ++i)
            FWorkers.emplace_back([this] { Work(); });
    } catch (const std::exception& e) {
        FFailed = true;
        reason = QString::fromLocal8Bit(e.what());
        return false;
    }
    FBegun = true;
    return true;
}

bool TStripEncoder::WriteRows(const uint8_t* rgb, int count, size_t stride, QString& reason)
{
    reason.clear();
    if (!FBegun || FFailed || count > FRowsLeft) {
        reason = FFailed ? QStringLiteral("the encoder has failed: ") + FError
                         : QStringLiteral("no row is expected");
        return false;
    }
    try {
        for (int r = 0; r < count; ++r) {
            const uint8_t* row = rgb + static_cast<size_t>(r) * stride;
            FRaw.insert(FRaw.end(), row, row + FRowBytes);
            FRawRows += 1;
            FRowsLeft -= 1;
            if (FRawRows == FStripRows || FRowsLeft == 0)
                Submit(FRowsLeft == 0);
        }
    } catch (const std::exception& e) {
        FFailed = true;
        FError = QString::fromLocal8Bit(e.what());
    }
    if (FFailed) {
        reason = QStringLiteral("the encoder has failed: ") + FError;
        return false;
    }
    return true;
}

void TStripEncoder::Submit(bool last)
{
    // Strips are reused, buffers and all: a long page allocates no more
    // once the first few are done.
    std::shared_ptr<Strip> strip;
    if (FSpare.empty()) {
        strip = std::make_shared<Strip>();
    } else {
        strip = std::move(FSpare.back());
        FSpare.pop_back();
        strip->Rows.clear();
        strip->Done = false;
        strip->Ok = false;
    }
    // The rows before the strip that its dictionary needs, and one above them.
    const size_t lead = FTail.size() / FRowBytes;
    strip->Rows.reserve((lead + static_cast<size_t>(FRawRows)) * FRowBytes);
    strip->Rows.insert(strip->Rows.end(), FTail.begin(), FTail.end());
    strip->Rows.insert(strip->Rows.end(), FRaw.begin(), FRaw.end());
    strip->Lead = static_cast<int>(lead);
    strip->HasAbove = !FAbove.empty();
    strip->Count = FRawRows;
    strip->Last = last;

    // Keep what the next strip needs: enough rows to fill the window
    // filtered, plus the one above the first of them.
    const size_t need = (Window + FRowBytes) / (FRowBytes + 1) + 1; // filtered rows
    const size_t total = lead - (strip->HasAbove ? 1 : 0) + static_cast<size_t>(FRawRows);
    const size_t keep = std::min(total, need);
    const bool above = total > keep || strip->HasAbove;
    const size_t from = strip->Rows.size() - (keep + (above ? 1 : 0)) * FRowBytes;
    FTail.assign(strip->Rows.begin() + static_cast<std::ptrdiff_t>(from), strip->Rows.end());
    FAbove.assign(above ? 1 : 0, 1);
    FRaw.clear();
    FRawRows = 0;

    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(strip);
        FOrder.push_back(strip);
    }
    FWake.notify_one();
    // Bounded memory: a strip a worker in flight, and two waiting.
    Collect(false);
}

void TStripEncoder::Work()
{
    for (;;) {
        std::shared_ptr<Strip> strip;
        {
            std::unique_lock lock(FMutex);
            FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FQueue.empty())
                return;
            strip = FQueue.front();
            FQueue.pop_front();
        }
        bool ok = false;
        try {
            const size_t n = FRowBytes;
            const int first = strip->HasAbove ? 1 : 0;
            const int rows = strip->Lead + strip->Count;
            std::vector<uint8_t>& filtered = strip->Filtered;
            filtered.resize(static_cast<size_t>(rows - first) * (n + 1));
            std::vector<uint8_t>& scratch = strip->Scratch;
            scratch.resize(n * 5);
            for (int r = first; r < rows; ++r) {
                const uint8_t* row = strip->Rows.data() + static_cast<size_t>(r) * n;
                FilterPngRow(row, r > 0 ? row - n : nullptr, n, scratch.data(),
                    filtered.data() + static_cast<size_t>(r - first) * (n + 1));
            }
            const size_t leadBytes = static_cast<size_t>(strip->Lead - first) * (n + 1);
            const uint8_t* own = filtered.data() + leadBytes;
            const size_t ownBytes = filtered.size() - leadBytes;
            z_stream z {};
            if (deflateInit2(&z, ZlibLevel, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK) {
                const size_t dict = std::min(leadBytes, Window);
                int error
                    = dict ? deflateSetDictionary(&z, own - dict, static_cast<uInt>(dict)) : Z_OK;
                strip->Deflated.resize(deflateBound(&z, static_cast<uLong>(ownBytes)) + 64);
                z.next_in = const_cast<Bytef*>(own);
                z.avail_in = static_cast<uInt>(ownBytes);
                z.next_out = strip->Deflated.data();
                z.avail_out = static_cast<uInt>(strip->Deflated.size());
                if (error == Z_OK)
                    error = deflate(&z, strip->Last ? Z_FINISH : Z_SYNC_FLUSH);
                ok = (strip->Last ? error == Z_STREAM_END : error == Z_OK) && z.avail_in == 0;
                strip->Deflated.resize(z.total_out);
                deflateEnd(&z);
            }
            strip->Adler = static_cast<uint32_t>(adler32(1, own, static_cast<uInt>(ownBytes)));
            strip->FilteredBytes = ownBytes;
        } catch (const std::exception&) {
            ok = false;
        }
        {
            std::lock_guard lock(FMutex);
            strip->Ok = ok;
            strip->Done = true;
        }
        FDone.notify_all();
    }
}

void TStripEncoder::Collect(bool all)
{
    const size_t most = static_cast<size_t>(FThreads) + 2;
    for (;;) {
        std::shared_ptr<Strip> strip;
        {
            std::unique_lock lock(FMutex);
            if (FOrder.empty())
                return;
            const bool mustWait = all || FOrder.size() > most;
            if (!FOrder.front()->Done) {
                if (!mustWait)
                    return;
                FDone.wait(lock, [this] { return FOrder.front()->Done; });
            }
            strip = FOrder.front();
            FOrder.pop_front();
        }
        if (!strip->Ok) {
            FFailed = true;
            FError = QStringLiteral("a strip did not compress");
        }
        if (!FFailed)
            Join(*strip);
        FSpare.push_back(std::move(strip));
    }
}

void TStripEncoder::Join(const Strip& strip)
{
    // One IDAT chunk a strip; the first carries the zlib header, the last the checksum.
    const char header[2] = { 0x78, static_cast<char>(0x9c) }; // deflate, 32 KiB window, level 6
    const size_t headerBytes = FHeaderWritten ? 0 : 2;
    FHeaderWritten = true;
    FAdler = static_cast<uint32_t>(
        adler32_combine(FAdler, strip.Adler, static_cast<z_off_t>(strip.FilteredBytes)));
    char adler[4];
    qToBigEndian(FAdler, adler);
    const size_t tailBytes = strip.Last ? 4 : 0;
    const size_t length = headerBytes + strip.Deflated.size() + tailBytes;
    PutBe32(FOut, static_cast<uint32_t>(length));
    const qsizetype start = FOut.size();
    FOut.append("IDAT", 4);
    FOut.append(header, static_cast<qsizetype>(headerBytes));
    FOut.append(reinterpret_cast<const char*>(strip.Deflated.data()),
        static_cast<qsizetype>(strip.Deflated.size()));
    FOut.append(adler, static_cast<qsizetype>(tailBytes));
    PutBe32(FOut,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(FOut.constData() + start),
            static_cast<uInt>(length + 4))));
}

bool TStripEncoder::Finish(QByteArray& png, QString& reason)
{
    png.clear();
    reason.clear();
    if (!FBegun) {
        reason = FFailed ? QStringLiteral("the encoder has failed")
                         : QStringLiteral("nothing was encoded");
        return false;
    }
    if (!FFailed && FRowsLeft != 0) {
        FFailed = true;
        FError = QStringLiteral("%1 rows are missing").arg(FRowsLeft);
    }
    try {
        Collect(true);
        Stop();
        if (!FFailed)
            PutChunk(FOut, "IEND", "", 0);
    } catch (const std::exception& e) {
        FFailed = true;
        FError = QString::fromLocal8Bit(e.what());
    }
    FBegun = false;
    if (FFailed) {
        FOut = QByteArray();
        reason = FError;
        return false;
    }
    png = std::move(FOut);
    FOut = QByteArray();
    return true;
}
