// Pages that would hold or mislead a capture, against the real browser: the
// dialogs they open are answered at once, an address that is a download (or
// ends without a document) is a load error at once, a download the page asks
// for itself leaves it in place, and a file:// page reads no local file
// outside its folder.
#include "BrowserTestSupport.h"
#include "DevToolsChromium.h"
#include "EngineLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

using namespace enginetest;

namespace {

class HostilePage : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        SetEngineLogSinks({ [this](const QString& l) { log << l; }, {} });
    }
    void TearDown() override
    {
        SetEngineLogSinks({});
        EngineFixture::TearDown();
    }
    TDevToolsChromium& Chromium(RecordedPage& page)
    {
        return static_cast<TDevToolsChromium&>(*page.Chromium);
    }
    QString Evaluate(RecordedPage& page, const QString& expression)
    {
        auto params = TCefDictionaryValue::New();
        params->SetString("expression", expression);
        params->SetBool("returnByValue", true);
        const auto* r = page.Call(++FId, QStringLiteral("Runtime.evaluate"), params, 5000);
        if (!r || !r->Success)
            return QStringLiteral("<no answer>");
        return r->Value.GetValue("result").GetValue("value").GetString();
    }
    static QString LastMainLoad(const RecordedPage& page)
    {
        const auto ends = page.MainLoadEnds();
        return ends.empty() ? QString() : ends.back().Url;
    }
    bool Logged(const QString& text) const
    {
        return std::any_of(
            log.begin(), log.end(), [&](const QString& l) { return l.contains(text); });
    }

    TinyHttpServer server;
    QStringList log;

private:
    int FId = 100;
};

// A dialog stops the page's scripts until somebody answers it; nobody is
// there, so the engine answers each at once and the page goes on.
TEST_F(HostilePage, DialogsOnLoadAreAnsweredAtOnceAndThePageGoesOn)
{
    server.Bodies[QStringLiteral("/dialogs")]
        = "<html><head><script>window.answers = [String(alert('one')), String(confirm('two')),"
          " String(prompt('three', 'default'))];</script></head><body>after</body></html>";
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/dialogs"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }, 10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(
        Evaluate(page, QStringLiteral("JSON.stringify(answers)")), R"(["undefined","false",""])");
    EXPECT_EQ(Chromium(page).DialogsOpened(), 3);
    EXPECT_TRUE(Logged(QStringLiteral("the page opened a dialog (alert) [one]: dismissed")));
    EXPECT_TRUE(Logged(QStringLiteral("the page opened a dialog (confirm) [two]: dismissed")));
    EXPECT_TRUE(Logged(
        QStringLiteral("the page opened a dialog (prompt) [three]: answered with an empty text")));
}

// A page the user has touched may ask before it is left; the load asked for
// goes ahead.
TEST_F(HostilePage, APageThatAsksBeforeItIsLeftIsLeft)
{
    server.Bodies[QStringLiteral("/stay")]
        = "<html><body style='height:500px'><script>onbeforeunload = e => { e.preventDefault();"
          " return 'stay'; };</script></body></html>";
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/stay"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    // Only a page the user has acted on may ask.
    int id = 10;
    for (const char* type : { "mousePressed", "mouseReleased" }) {
        auto click = TCefDictionaryValue::New();
        click->SetString("type", QString::fromLatin1(type));
        click->SetInt("x", 20);
        click->SetInt("y", 20);
        click->SetString("button", QStringLiteral("left"));
        click->SetInt("clickCount", 1);
        ASSERT_NE(page.Call(++id, QStringLiteral("Input.dispatchMouseEvent"), click), nullptr);
    }
    const QString next = server.Url(QStringLiteral("/next"));
    page.Chromium->LoadURL(next);
    ASSERT_TRUE(PumpUntil([&] { return LastMainLoad(page) == next; }, 10000))
        << log.join('\n').toStdString();
    EXPECT_EQ(Chromium(page).DialogsOpened(), 1);
    EXPECT_TRUE(Logged(QStringLiteral(
        "the page opened a dialog (beforeunload) []: accepted, the page is left as asked")))
        << log.join('\n').toStdString();
    EXPECT_TRUE(page.LoadErrors.empty());
}

// An address asked for that ends without a document fails at once: a
// download (refused, and said so), a 204 answer. One the page asks for
// itself after its load leaves the page as it was.
TEST_F(HostilePage, ALoadWithoutADocumentFailsAtOnceUnlessThePageAskedForIt)
{
    server.Headers[QStringLiteral("/file.bin")]
        = "Content-Disposition: attachment; filename=\"file.bin\"\r\n";
    server.Bodies[QStringLiteral("/file.bin")] = QByteArray(4096, 'x');
    server.Statuses[QStringLiteral("/empty")] = "204 No Content";
    server.Bodies[QStringLiteral("/asks")]
        = "<html><body>asks<script>onload = () => setTimeout(() => { location = '/file.bin'; "
          "setTimeout(() => location = '/empty', 200); }, 100);</script></body></html>";
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create());

    struct Row {
        const char* path;
        const char* text;
    } rows[] = {
        { "/file.bin", "net::ERR_ABORTED (the address is a download, which is refused)" },
        { "/empty", "net::ERR_ABORTED" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        page.LoadErrors.clear();
        QElapsedTimer clock;
        clock.start();
        const QString url = server.Url(QString::fromLatin1(row.path));
        page.Chromium->LoadURL(url);
        ASSERT_TRUE(PumpUntil([&] { return !page.LoadErrors.empty(); }, 10000));
        EXPECT_LT(clock.elapsed(), 1000);
        PumpFor(300);
        ASSERT_EQ(page.LoadErrors.size(), 1u);
        EXPECT_TRUE(page.LoadErrors[0].IsMain);
        EXPECT_EQ(page.LoadErrors[0].Code, -3);
        EXPECT_EQ(page.LoadErrors[0].Text, QString::fromLatin1(row.text));
        EXPECT_EQ(page.LoadErrors[0].Url, url);
    }
    EXPECT_TRUE(Logged(QStringLiteral("the page asked for a download of [")
        + server.Url(QStringLiteral("/file.bin")) + QStringLiteral("] (file.bin): refused")));

    page.LoadErrors.clear();
    log.clear();
    const QString asks = server.Url(QStringLiteral("/asks"));
    page.Chromium->LoadURL(asks);
    ASSERT_TRUE(PumpUntil([&] { return LastMainLoad(page) == asks; }));
    ASSERT_TRUE(PumpUntil([&] { return Logged(QStringLiteral("/empty] ended without")); }, 5000))
        << log.join('\n').toStdString();
    EXPECT_TRUE(page.LoadErrors.empty());
    EXPECT_TRUE(Logged(QStringLiteral("the page's own navigation, the page stays as it was")));
    EXPECT_EQ(Evaluate(page, QStringLiteral("document.body.firstChild.textContent")), "asks");
}

// A file:// page reads files under its own folder, and under a folder given
// on purpose; any other local file is refused, and the log says which.
TEST_F(HostilePage, AFilePageReadsOnlyUnderItsOwnFolder)
{
    const QString root = QFileInfo(FDir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("site/img")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("secret")));
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile f(root + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A 1 x 1 GIF, readable wherever it lies.
    const QByteArray gif
        = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    put(QStringLiteral("site/img/in.gif"), gif);
    put(QStringLiteral("secret/out.gif"), gif);
    put(QStringLiteral("secret/text.html"), "<p>SECRET</p>");
    ASSERT_EQ(::symlink((root + QStringLiteral("/secret/out.gif")).toLocal8Bit().constData(),
                  (root + QStringLiteral("/site/img/link.gif")).toLocal8Bit().constData()),
        0);
    put(QStringLiteral("site/page.html"),
        "<html><body><img id=in src='img/in.gif'><img id=out src='../secret/out.gif'>"
        "<img id=link src='img/link.gif'><iframe "
        "src='../secret/text.html'></iframe></body></html>");
    const QString pageUrl = QStringLiteral("file://") + root + QStringLiteral("/site/page.html");
    const QString widths = QStringLiteral(
        "['in', 'out', 'link'].map(i => document.getElementById(i).naturalWidth).join(' ')");

    // As root, the browser of a file:// page is root's: only the rule keeps it in.
    ASSERT_TRUE(StartEngine(true, pageUrl));
    {
        RecordedPage page;
        ASSERT_TRUE(page.Create(pageUrl));
        ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
        EXPECT_EQ(Evaluate(page, widths), "1 0 0");
        for (const char* refused : { "/secret/out.gif] (Image", "/secret/text.html] (Document" })
            EXPECT_TRUE(Logged(
                QStringLiteral("file access refused: [") + root + QString::fromLatin1(refused)))
                << refused << '\n'
                << log.join('\n').toStdString();
    }
    log.clear();
    RecordedPage widened;
    Chromium(widened).SetFileAccessFolders({ root + QStringLiteral("/secret") });
    ASSERT_TRUE(widened.Create(pageUrl));
    ASSERT_TRUE(PumpUntil([&] { return !widened.MainLoadEnds().empty(); }));
    EXPECT_EQ(Evaluate(widened, widths), "1 1 1");
    EXPECT_FALSE(Logged(QStringLiteral("file access refused"))) << log.join('\n').toStdString();
}

} // namespace
