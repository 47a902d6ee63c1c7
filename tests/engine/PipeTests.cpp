// The DevTools framing over real OS pipes: what the browser writes arrives
// whole, in order and parsed, however the bytes are cut.
#include "DevToolsConnection.h"
#include "EngineLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <ostream>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// A connection whose other end is played by the test: it reads what the
// connection writes (commands) and writes what it reads (the browser's side).
struct PipePair {
    int commands[2] = { -1, -1 }; // connection writes [1], the test reads [0]
    int replies[2] = { -1, -1 }; // the test writes [1], the connection reads [0]
    std::unique_ptr<TDevToolsConnection> connection;
    std::vector<TDevToolsMessage> received;
    bool closed = false;

    PipePair()
    {
        EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
        connection = std::make_unique<TDevToolsConnection>(commands[1], replies[0]);
        connection->AddListener([this](const TDevToolsMessage& m) {
            if (m.Closed)
                closed = true;
            else
                received.push_back(m);
        });
    }
    ~PipePair()
    {
        connection.reset(); // closes its own ends
        CloseBrowserSide();
        if (commands[0] >= 0)
            ::close(commands[0]);
    }
    void CloseBrowserSide()
    {
        if (replies[1] >= 0)
            ::close(replies[1]);
        replies[1] = -1;
    }
    void Write(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(replies[1], bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // Runs the event loop until pred holds or the time is up.
    template <typename Pred> bool PumpUntil(Pred pred, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pred();
    }
    // One NUL-terminated command as the browser would read it.
    std::string ReadCommand() const
    {
        std::string text;
        char c;
        while (::read(commands[0], &c, 1) == 1 && c != '\0')
            text.push_back(c);
        return text;
    }
};

std::string Event(const std::string& method, const std::string& params = "{}")
{
    return R"({"method":")" + method + R"(","params":)" + params + "}" + std::string(1, '\0');
}

struct FramingCase {
    const char* name;
    std::vector<std::string> writes; // each written on its own, a pause between them
    bool closeAfter;
    std::vector<std::string> methods; // events expected, in order
};

// A row prints as its name where a test fails.
inline void PrintTo(const FramingCase& row, std::ostream* os)
{
    *os << row.name;
}

class PipeFraming : public ::testing::TestWithParam<FramingCase> { };

TEST_P(PipeFraming, DeliversWholeMessagesInOrder)
{
    const FramingCase& c = GetParam();
    PipePair p;
    std::thread writer([&] {
        for (const std::string& w : c.writes) {
            p.Write(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (c.closeAfter)
            p.CloseBrowserSide();
    });
    const bool done = p.PumpUntil(
        [&] { return c.closeAfter ? p.closed : p.received.size() >= c.methods.size(); });
    writer.join();
    ASSERT_TRUE(done);
    // Give stray extra deliveries a chance to show up.
    p.PumpUntil([] { return false; }, 100);
    std::vector<std::string> got;
    for (const TDevToolsMessage& m : p.received)
        got.emplace_back(m.Method());
    EXPECT_EQ(got, c.methods);
    EXPECT_EQ(p.closed, c.closeAfter);
}

const std::string kSplit = Event("Page.loadEventFired", R"({"timestamp":12.5})");

INSTANTIATE_TEST_SUITE_P(Table, PipeFraming,
    ::testing::Values(FramingCase { "OneMessage", { Event("A") }, false, { "A" } },
        FramingCase { "SeveralInOneWrite", { Event("A") + Event("B") + Event("C") }, false,
            { "A", "B", "C" } },
        FramingCase { "SplitAcrossWrites",
            { kSplit.substr(0, 10), kSplit.substr(10, 15), kSplit.substr(25) }, false,
            { "Page.loadEventFired" } },
        FramingCase { "SplitRightBeforeTheNul",
            { Event("A") + kSplit.substr(0, kSplit.size() - 1), std::string(1, '\0') }, false,
            { "A", "Page.loadEventFired" } },
        FramingCase { "PartialMessageWhenThePipeCloses",
            { Event("A") + R"({"method":"Lost","par)" }, true, { "A" } },
        FramingCase { "CloseRightAfterAWholeMessage", { Event("A") }, true, { "A" } },
        FramingCase { "UnreadableMessageIsSkipped", { std::string("{nope") + '\0' + Event("B") },
            false, { "B" } }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Pipe, TenMebibyteMessageArrivesWhole)
{
    PipePair p;
    std::string data(10 << 20, 'A');
    for (size_t i = 0; i < data.size(); i += 4099)
        data[i] = static_cast<char>('a' + (i / 4099) % 26); // a pattern a shifted copy would break
    std::thread writer(
        [&] { p.Write(Event("Big", R"({"data":")" + data + R"("})") + Event("After")); });
    ASSERT_TRUE(p.PumpUntil([&] { return p.received.size() >= 2; }, 10000));
    writer.join();
    const std::string_view got
        = p.received[0].Value.GetValue("params").GetValue("data").GetStringView();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(p.received[1].Method(), "After");
    const auto stats = p.connection->ParseStats();
    EXPECT_GT(stats.LargestBytes, data.size());
    std::printf("[ measure  ] %.1f MiB message parsed on the reader thread in %.1f ms\n",
        static_cast<double>(stats.LargestBytes) / (1 << 20), stats.LargestParseMs);
}

// A message past the size cap breaks the connection with a reason, whether
// its end ever comes or not; one at the cap still arrives.
TEST(Pipe, AMessagePastTheCapBreaksTheConnection)
{
    constexpr size_t cap = 3 << 20;
    struct Row {
        const char* name;
        size_t size; // of the message's text
        bool terminated; // its NUL is sent
        bool delivered;
    } rows[] = {
        { "at the cap", cap, true, true },
        { "one byte past it", cap + 1, true, false },
        { "far past it, no end in sight", 4 * cap, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList lines;
        SetEngineLogSinks({ [&](const QString& line) { lines << line; }, {} });
        int commands[2], replies[2];
        ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(replies, O_CLOEXEC | O_NONBLOCK), 0);
        TDevToolsConnection connection(commands[1], replies[0], nullptr, cap);
        std::vector<TDevToolsMessage> got;
        bool closed = false;
        connection.AddListener([&](const TDevToolsMessage& m) {
            if (m.Closed)
                closed = true;
            else
                got.push_back(m);
        });
        const std::string head = R"({"method":"Big","params":{"data":")";
        std::string text = head + std::string(row.size - head.size() - 3, 'x') + R"("}})";
        if (row.terminated)
            text.push_back('\0');
        // Non-blocking writes: a reader that has stopped must not stall the test.
        size_t done = 0;
        QElapsedTimer t;
        t.start();
        while (!closed && got.empty() && t.elapsed() < 10000) {
            if (done < text.size()) {
                const ssize_t n = ::write(replies[1], text.data() + done, text.size() - done);
                if (n > 0)
                    done += static_cast<size_t>(n);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_EQ(got.size(), row.delivered ? 1u : 0u);
        EXPECT_EQ(closed, !row.delivered);
        EXPECT_EQ(lines.filter("passed the cap of 3 MiB, connection broken").size(),
            row.delivered ? 0 : 1)
            << lines.join('\n').toStdString();
        if (row.delivered) {
            EXPECT_EQ(got[0].Bytes, cap);
        }
        SetEngineLogSinks({});
        ::close(replies[1]);
        ::close(commands[0]);
    }
}

TEST(Pipe, CommandsCarryFreshWireIdsAndRepliesFindTheirCaller)
{
    PipePair p;
    std::vector<int64_t> ids;
    std::vector<std::pair<int64_t, std::string>> replies;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(p.connection->Send(
            "Page.navigate", R"({"url":"about:blank"})", "S1", [&, i](const TDevToolsMessage& m) {
                replies.emplace_back(i, m.Value.GetValue("result").ToJson());
            }));
    }
    EXPECT_NE(ids[0], 0);
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
    for (int64_t id : ids) {
        EXPECT_EQ(p.ReadCommand(),
            R"({"id":)" + std::to_string(id)
                + R"(,"method":"Page.navigate","sessionId":"S1","params":{"url":"about:blank"}})");
    }
    // Replies in another order than the calls; an unknown id is dropped.
    p.Write(R"({"id":)" + std::to_string(ids[2]) + R"(,"result":{"n":2}})" + std::string(1, '\0')
        + R"({"id":999,"result":{}})" + std::string(1, '\0') + R"({"id":)" + std::to_string(ids[0])
        + R"(,"result":{"n":0}})" + std::string(1, '\0'));
    ASSERT_TRUE(p.PumpUntil([&] { return replies.size() >= 2; }));
    p.PumpUntil([] { return false; }, 100);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::make_pair(int64_t { 2 }, std::string(R"({"n":2})")));
    EXPECT_EQ(replies[1], std::make_pair(int64_t { 0 }, std::string(R"({"n":0})")));
    EXPECT_TRUE(p.received.empty()); // replies are not events
}

TEST(Pipe, SendAndWaitDispatchesWhatCameFirst)
{
    PipePair p;
    std::thread browser([&] {
        const std::string cmd = p.ReadCommand();
        const TCefValue v = TCefValue::Parse(cmd);
        p.Write(Event("Before") + R"({"id":)" + std::to_string(v.GetValue("id").GetInt())
            + R"(,"result":{"product":"X"}})" + std::string(1, '\0'));
    });
    const TCefValue reply = p.connection->SendAndWait("Browser.getVersion", "{}", {}, 5000);
    browser.join();
    EXPECT_EQ(reply.GetValue("result").GetValue("product").GetString(), "X");
    ASSERT_EQ(p.received.size(), 1u);
    EXPECT_EQ(p.received[0].Method(), "Before");

    // No answer: the wait ends at its time limit with nothing.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(p.connection->SendAndWait("Browser.getVersion", "{}", {}, 200).IsValid());
    EXPECT_GE(t.elapsed(), 190);
}

TEST(Pipe, WritingToAVanishedBrowserFailsQuietly)
{
    PipePair p;
    ::close(p.commands[0]); // the browser's reading end is gone
    p.commands[0] = -1;
    // Without SIGPIPE handling this would end the test process.
    EXPECT_EQ(p.connection->Send("Browser.close", "{}"), 0);
    EXPECT_EQ(p.connection->Send("Browser.close", "{}"), 0);
    p.CloseBrowserSide();
    ASSERT_TRUE(p.PumpUntil([&] { return p.closed; }));
    EXPECT_TRUE(p.connection->IsClosed());
}

TEST(Pipe, SendAndWaitToABrowserThatHasEndedWaitsForItsClose)
{
    PipePair p;
    // Gone before the first command: the write fails, then the pipe closes.
    ::close(p.commands[0]);
    p.commands[0] = -1;
    p.CloseBrowserSide();
    EXPECT_FALSE(p.connection->SendAndWait("Browser.getVersion", "{}", {}, 5000).IsValid());
    EXPECT_TRUE(p.connection->IsClosed()); // so the caller can say it ended, not that it was silent
}

} // namespace
