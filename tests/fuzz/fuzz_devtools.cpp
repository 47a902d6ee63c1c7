// The DevTools pipe as the browser writes it: bytes through a real pipe into
// the connection's reader (framing at NUL, JSON parsing), replies matched to
// the calls waiting for them, and every field the capture reads from a reply.
#include "DevToolsConnection.h"
#include "DevToolsResults.h"
#include "PageScripts.h"
#include "Pipe.h"
#include "ShotSize.h"
#include "SlabPlan.h"

#include <QCoreApplication>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

void ReadReply(const TDevToolsMessage& reply)
{
    (void)reply.Id();
    (void)reply.Method();
    (void)reply.SessionId();
    const TCefValue result = reply.Value.GetValue("result");
    QByteArray data;
    QString reason;
    (void)ReadCaptureData(!reply.Value.HasKey("error"), result, data, reason);
    // What the capture makes of a measured size: the output size with its
    // cuts, and the slab plan of that size at every shrink a retry may ask.
    const TContentSize content = ReadContentSize(result);
    TShotOptions options;
    options.FullPage = reply.Id() % 2 == 0;
    const TShotSize shot = PlanShotSize(options, content.Width, content.Height);
    if (shot.Width > 0 && shot.Height > 0 && ExceedsSingleShot(shot.Width, shot.Height)) {
        for (int shrink = 0; shrink <= 2; ++shrink) {
            const TSlabPlan plan = PlanSlabs(shot.Width, shot.Height, shrink);
            (void)SlabPlanLine(plan, shrink);
            if (plan.CutFrom > 0)
                (void)BudgetCutLine(plan);
            if (plan.Count > 0)
                (void)plan.Top(plan.Count - 1);
        }
    }
    (void)LayoutMetricsLines(result);
    (void)ReadPositiveSize(result.GetValue("cssVisualViewport"), "clientWidth");
    const bool success = !reply.Value.HasKey("error");
    (void)PendingText(ReadPageQuiet(success, result), reply.Value.GetValue("n").GetInt());
    (void)ReadPagePrepared(success, result);
    (void)result.ToJson();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the message size cap, so that messages past it
    // come up too: 0 keeps the real one.
    if (size == 0)
        return 0;
    const size_t cap = data[0] == 0 ? TDevToolsConnection::MaxMessageBytes : size_t(data[0]) * 64;
    ++data;
    --size;
    int toUs[2], fromUs[2];
    if (::pipe2(toUs, O_CLOEXEC) != 0)
        return 0;
    if (::pipe2(fromUs, O_CLOEXEC) != 0) {
        ::close(toUs[0]);
        ::close(toUs[1]);
        return 0;
    }
    {
        TDevToolsConnection connection(fromUs[1], toUs[0], nullptr, cap);
        // Calls 1..4 wait for replies, so that replies with those ids reach a handler.
        for (int i = 0; i < 4; ++i)
            connection.Send("Page.captureScreenshot", "{}", {}, ReadReply);
        connection.AddListener(ReadReply);
        std::string_view bytes(reinterpret_cast<const char*>(data), size);
        platform::WriteAll(toUs[1], bytes, nullptr);
        ::close(toUs[1]);
        while (!connection.IsClosed()) {
            connection.WaitForMessage(100);
            connection.DispatchPending();
        }
    }
    ::close(fromUs[0]);
    QCoreApplication::processEvents();
    return 0;
}
