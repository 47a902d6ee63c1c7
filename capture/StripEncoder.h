// A PNG encoder that compresses strips of rows on several cores: each strip
// is filtered and deflated on its own (primed with the 32 KiB before it) and
// ends on a flush, so that the strips joined in order, with their checksums
// combined, make one ordinary zlib stream. Rows go in top to bottom and are
// never all held at once. Every call answers with a flag and a reason text.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The five PNG predictors of one row of n bytes, 3 a pixel: scratch (n * 5
// bytes) gets the five filtered rows in the order of their type numbers, out
// (n + 1 bytes) the type whose bytes sum smallest as signed values (libpng's
// rule, the first on a tie) and its row. prior: the row above, or null for
// the top row.
void FilterPngRow(
    const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* scratch, uint8_t* out);

class TStripEncoder {
public:
    // threads: 0 takes the machine's cores; stripRows: 0 takes a strip of about 128 KiB.
    explicit TStripEncoder(int threads = 0, int stripRows = 0);
    ~TStripEncoder();
    TStripEncoder(const TStripEncoder&) = delete;
    TStripEncoder& operator=(const TStripEncoder&) = delete;

    bool Begin(int width, int height, QString& reason);
    // count rows of Width * 3 bytes (R, G, B), stride bytes apart.
    bool WriteRows(const uint8_t* rgb, int count, size_t stride, QString& reason);
    bool WriteRow(const uint8_t* rgb, QString& reason) { return WriteRows(rgb, 1, 0, reason); }
    // After the last row: the whole file, once every strip is done.
    bool Finish(QByteArray& png, QString& reason);

private:
    struct Strip;

    void Submit(bool last);
    void Work();
    void Collect(bool all);
    void Join(const Strip& strip);
    void Stop();

    int FThreads = 1;
    int FStripRows = 0;
    size_t FRowBytes = 0;
    int FRowsLeft = 0;
    bool FBegun = false;
    bool FFailed = false;
    QString FError;

    std::vector<uint8_t> FRaw; // the rows of the strip being filled
    int FRawRows = 0;
    std::vector<uint8_t> FAbove; // the row above the strip being filled, or none
    std::vector<uint8_t> FTail; // the last filtered bytes before it: the next strip's dictionary
    uint32_t FAdler = 1;
    bool FHeaderWritten = false;
    QByteArray FOut;

    std::mutex FMutex;
    std::condition_variable FWake; // a strip to work on, or stop
    std::condition_variable FDone; // a strip is done
    std::deque<std::shared_ptr<Strip>> FQueue; // not yet started
    std::deque<std::shared_ptr<Strip>> FOrder; // every strip not yet joined, in order
    std::vector<std::shared_ptr<Strip>> FSpare; // joined, ready for reuse
    bool FStop = false;
    std::vector<std::thread> FWorkers;
};
