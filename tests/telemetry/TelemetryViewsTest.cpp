// The feedback window and the diagnostics section, offscreen: what they show,
// what Send hands to the client, images accepted and refused, the clipboard.
#include "CrashReportClient.h"
#include "FeedbackForm.h"
#include "TelemetryViewServices.h"

#include "LogCapture.h"
#include "QmlViewHost.h"
#include "QuickItems.h"
#include "TelemetryTestSupport.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QQmlComponent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Both diagnostics tests that look at the ID rely on this value reaching the view unchanged: it is
// compared with the shown text and with the clipboard.
const QString installID = QStringLiteral("3f2a9c1e-7b4d-4e8a-9f60-0c1d2e3f4a5b");

// A test calls provide() first and then load() or loadFeedbackWindow(), because both loaders use
// the engine of the host that provide() creates. find(), shows(), click() and form() need the
// window that a loader leaves behind.
class TelemetryViews : public ::testing::Test
{
protected:
    RecordingSink sink;
    // The shared pointer gets a deleter that does nothing, because the sink is a member of the
    // fixture and must not be deleted through it. The sink is declared first and so outlives the
    // client.
    CrashReportClient client{std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {})};
    // Collects the ids passed to the open callback, so a test can see which window the view asked
    // for without one being opened.
    QStringList opened;
    std::unique_ptr<TelemetryViewServices> services;
    std::unique_ptr<QmlViewHost> host;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override { client.start({}); }
    void TearDown() override
    {
        // The window goes before the host whose engine created it. The provided pointer is then
        // cleared while the services still exist, since members are destroyed after TearDown.
        window.reset();
        host.reset();
        TelemetryViewServices::provide(nullptr);
    }

    void provide(bool enabled, const QString &version, bool reachesCollector = true)
    {
        // The services are registered before the host is built, so they are in place before any
        // QML is loaded. The initializer is positional: its order must follow the fields of
        // Services.
        services = std::make_unique<TelemetryViewServices>(TelemetryViewServices::Services{
            installID, enabled, version, [this](const QString &id) { opened.append(id); }, &client, reachesCollector});
        TelemetryViewServices::provide(services.get());
        host = std::make_unique<QmlViewHost>();
    }

    void load(const QByteArray &qml)
    {
        QQmlComponent component(&host->engine);
        // The bytes are compiled directly, so no file has to exist at this path. The URL serves as
        // the base for relative names and appears in error messages.
        component.setData(qml, QUrl::fromLocalFile(QStringLiteral("/nemba-test/View.qml")));
        // create() returns null when the QML has errors, and the cast gives null when the root is
        // not a window. Either way the assertion below fails with the component's error text.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        pumpEvents();
    }

    void loadFeedbackWindow()
    {
        QQmlComponent component(&host->engine, QUrl(QStringLiteral("qrc:/Nemba/Telemetry/qml/FeedbackWindow.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        pumpEvents();
    }

    template<typename T = QQuickItem>
    T *find(const char *name)
    {
        // Looks under the content item first. If that finds nothing, or an item of another type,
        // the window's QObject children are searched by object name, which reaches popups, as they
        // are not items. The result is null when both fail.
        if (auto *item = qobject_cast<T *>(findItem(window->contentItem(), QLatin1String(name))))
            return item;
        return window->findChild<T *>(QLatin1String(name));
    }

    // Items and popups alike.
    [[nodiscard]] bool shows(const char *name)
    {
        // Asks for a plain QObject because a popup would not pass a cast to QQuickItem. A missing
        // object counts as not shown, so a false result does not prove that the object exists.
        QObject *object = find<QObject>(name);
        return object && object->property("visible").toBool();
    }

    void click(const char *name)
    {
        QQuickItem *button = find(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        // Emits the button's signal by name, with no mouse event involved. A disabled button would
        // emit it as well, which is why isEnabled() is checked first. The call returns false if
        // the object has no such signal.
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")) << name;
        pumpEvents();
    }

    // Reads the window's property on each call and dereferences it unchecked, so it is meant for
    // windows from loadFeedbackWindow(); the windows written inline in these tests declare no
    // form.
    FeedbackForm &form() { return *window->property("form").value<FeedbackForm *>(); }

    void importAndWait(const QString &path)
    {
        // The spy is connected before the import starts, so a signal emitted during the call is
        // counted too. The signal is awaited for accepted and refused images alike, so callers
        // check the outcome themselves.
        QSignalSpy settled(&form(), &FeedbackForm::screenshotSettled);
        form().importScreenshot(QUrl::fromLocalFile(path));
        ASSERT_TRUE(waitUntil([&] { return settled.count() > 0; }));
        pumpEvents();
    }
};

// A PNG of 4000 by 3000 pixels, mostly flat with a noisy band, about 3 MB.
QByteArray largePng()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    // The fixed seed gives the same picture on every run. Noise hardly compresses: 1000 by 1000
    // pixels with three random bytes each come to about 3,000,000 bytes, while the flat rest adds
    // little.
    QRandomGenerator random(7);
    for (int y = 0; y < 1000; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < 1000; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST_F(TelemetryViews, SendTakesTheMessageAsTypedAndTheAddressTrimmed)
{
    provide(true, QStringLiteral("2.4 (318)"));
    loadFeedbackWindow();
    EXPECT_EQ(window->width(), 440);
    EXPECT_EQ(window->title(), QStringLiteral("Send Feedback"));
    QQuickItem *send = find("sheetConfirm");
    ASSERT_TRUE(send);
    EXPECT_EQ(send->property("text").toString(), QStringLiteral("Send"));
    ASSERT_TRUE(find("feedback-message"));
    EXPECT_EQ(find("feedback-message")->property("placeholderText").toString(),
              QStringLiteral("What's working? What could be better?"));
    EXPECT_TRUE(shows("attach-screenshot"));
    EXPECT_FALSE(shows("attached-screenshot"));
    saveShot(*window, QStringLiteral("feedback-empty"));

    EXPECT_FALSE(send->isEnabled());
    // Spaces, a newline and a tab do not count as a message, so Send must stay disabled just as it
    // is for an empty field.
    find("feedback-message")->setProperty("text", QStringLiteral("  \n\t "));
    pumpEvents();
    EXPECT_FALSE(send->isEnabled());
    find("feedback-message")->setProperty("text", QStringLiteral("  Love it \n"));
    find("feedback-email")->setProperty("text", QStringLiteral("  ada@example.com "));
    pumpEvents();
    EXPECT_TRUE(send->isEnabled());
    click("sheetConfirm");

    const QList<QJsonObject> sent = sink.of(QStringLiteral("feedback"));
    ASSERT_EQ(sent.size(), 1);
    // Whitespace matters for enabling Send but is not stripped from what is sent: the two leading
    // spaces and the final newline arrive. The address, in contrast, loses its surrounding spaces.
    EXPECT_EQ(sent[0].value("message").toString(), QStringLiteral("  Love it \n"));
    EXPECT_EQ(sent[0].value("contact_email").toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(sent[0].value("source").toInt(), 1);
    // Without a screenshot the key is absent altogether, not present with an empty array.
    EXPECT_FALSE(sent[0].contains("attachments"));
    EXPECT_FALSE(sent[0].contains("name"));
    // The window closed and took the form with it.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(form().message().isEmpty());
    EXPECT_TRUE(form().email().isEmpty());

    // An address of spaces is no address; one not well formed goes as typed.
    form().setMessage(QStringLiteral("x"));
    // The address is trimmed first and then tested for emptiness, so three spaces give an unset
    // optional. No check of its form follows: " not an address " loses its outer spaces and is
    // kept.
    form().setEmail(QStringLiteral("   "));
    EXPECT_FALSE(form().record().email);
    form().setEmail(QStringLiteral(" not an address "));
    EXPECT_EQ(form().record().email, QStringLiteral("not an address"));
}

TEST_F(TelemetryViews, ABigPngIsAttachedUnchangedAndUndecodableBytesAreRefused)
{
    provide(true, QStringLiteral("2.4 (318)"));
    loadFeedbackWindow();
    QTemporaryDir folder;
    const QByteArray png = largePng();
    // Guards the premise of the test: if the generated picture compressed too well, it would no
    // longer show that a large file passes through unchanged.
    ASSERT_GT(png.size(), 1'000'000);
    const QString pngPath = folder.filePath(QStringLiteral("shot.png"));
    writeFile(pngPath, png);

    importAndWait(pngPath);
    EXPECT_TRUE(form().hasScreenshot());
    EXPECT_FALSE(form().couldNotAttach());
    EXPECT_FALSE(shows("attach-screenshot"));
    EXPECT_TRUE(shows("attached-screenshot"));
    saveShot(*window, QStringLiteral("feedback-attached"));

    // Capturing starts after the successful import, so the exact list compared below covers the
    // two refused files.
    const LogCapture log;
    // These are 12 characters, which is the "12 bytes" of the expected log line. The image/png in
    // that line fits the file's name, as the content is no image at all.
    const QByteArray junk("not an image");
    const QString junkPath = folder.filePath(QStringLiteral("junk.png"));
    writeFile(junkPath, junk);
    importAndWait(junkPath);
    EXPECT_TRUE(form().couldNotAttach());
    EXPECT_TRUE(shows("could-not-attach"));
    EXPECT_EQ(find<QObject>("could-not-attach")->property("title").toString(),
              QStringLiteral("Couldn't attach that image"));
    saveShot(*window, QStringLiteral("feedback-refused"));
    // This file was never written, so the import fails on reading and the log line has no type or
    // size to give.
    importAndWait(folder.filePath(QStringLiteral("gone.png")));
    EXPECT_EQ(log.lines(), (QStringList{
                               QStringLiteral("com.quellbrook.nemba.feedback: screenshot rejected: image/png, 12 bytes, "
                                              "notADecodableImage"),
                               QStringLiteral("com.quellbrook.nemba.feedback: screenshot could not be read from disk"),
                           }));
    // The refusals left the image that was attached.
    ASSERT_TRUE(form().hasScreenshot());
    // Clears the flag that the refused imports raised, before the form is filled in and sent.
    form().setCouldNotAttach(false);

    form().setMessage(QStringLiteral("See the picture"));
    click("sheetConfirm");
    const QList<QJsonObject> sent = sink.of(QStringLiteral("feedback"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonArray attachments = sent[0].value("attachments").toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject attachment = attachments[0].toObject();
    EXPECT_EQ(attachment.value("filename").toString(), QStringLiteral("shot.png"));
    EXPECT_EQ(attachment.value("content_type").toString(), QStringLiteral("image/png"));
    // Compares inside EXPECT_TRUE, so a mismatch does not print megabytes of image data. Equality
    // with the source bytes shows that the picture was not scaled or encoded again.
    EXPECT_TRUE(QByteArray::fromBase64(attachment.value("data").toString().toLatin1()) == png);
}

TEST_F(TelemetryViews, RemoveAndTheFileTypeOfAName)
{
    provide(true, QStringLiteral("2.4 (318)"));
    loadFeedbackWindow();
    QTemporaryDir folder;
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString path = folder.filePath(QStringLiteral("tiny.png"));
    ASSERT_TRUE(small.save(path));
    importAndWait(path);
    ASSERT_TRUE(form().hasScreenshot());
    click("remove-screenshot");
    EXPECT_FALSE(form().hasScreenshot());
    EXPECT_TRUE(shows("attach-screenshot"));

    // The suffix is matched without regard to case, as "a.JPG" shows. An unknown suffix and a name
    // without one both fall back to image/png.
    const struct
    {
        const char *name;
        const char *type;
    } cases[] = {{"a.png", "image/png"}, {"a.JPG", "image/jpeg"}, {"a.webp", "image/webp"},
                 {"a.zzqx", "image/png"}, {"screenshot", "image/png"}};
    for (const auto &c : cases)
        EXPECT_EQ(FeedbackForm::mimeTypeForName(QString::fromLatin1(c.name)), QString::fromLatin1(c.type)) << c.name;
}

TEST_F(TelemetryViews, DiagnosticsShowsTheIDVersionAndFeedbackWhileEnabled)
{
    provide(true, QStringLiteral("2.4 (318) \u00B7 9fc20ab"));
    load("import QtQuick\nimport Nemba.Telemetry\n"
         "Window { width: 520; height: 360; color: \"white\"\n"
         "  TelemetrySettingsView { x: 16; y: 16; width: 488 } }");
    ASSERT_TRUE(find("onDeviceModelStatusRow"));
    EXPECT_EQ(find("install-id")->property("text").toString(), installID);
    EXPECT_TRUE(find("install-id")->property("selectByMouse").toBool());
    EXPECT_EQ(find("app-version")->property("text").toString(), QStringLiteral("2.4 (318) \u00B7 9fc20ab"));
    EXPECT_EQ(find("install-id-note")->property("text").toString(),
              QStringLiteral("Quote this ID to support to find your reports. It changes if you reinstall Nemba."));
    saveShot(*window, QStringLiteral("diagnostics-enabled"));

    // The clipboard starts with three formats, so the check below can tell replacing the whole
    // content from merely overwriting the text. setMimeData() takes ownership of the object, so it
    // is not deleted here.
    auto *before = new QMimeData;
    before->setHtml(QStringLiteral("<b>old</b>"));
    before->setText(QStringLiteral("old"));
    before->setData(QStringLiteral("application/x-nemba-test"), "x");
    QGuiApplication::clipboard()->setMimeData(before);
    click("copy-install-id");
    // Fetched again after the click, because the earlier object belongs to the clipboard and may
    // be gone once new content is set.
    const QMimeData *after = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(after->text(), installID);

    ASSERT_TRUE(shows("send-feedback"));
    click("send-feedback");
    // The view passes an id to the callback and opens nothing itself; exactly one request must
    // have arrived.
    EXPECT_EQ(opened, QStringList{QStringLiteral("feedback")});
}

TEST_F(TelemetryViews, InATestHostDiagnosticsOffersNoFeedback)
{
    // Telemetry is disabled here while reachesCollector keeps its default of true, so the missing
    // button is due to the disabled state alone.
    provide(false, QStringLiteral("2.4 (318)"));
    load("import QtQuick\nimport Nemba.Telemetry\n"
         "Window { width: 520; height: 360; color: \"white\"\n"
         "  TelemetrySettingsView { x: 16; y: 16; width: 488 } }");
    EXPECT_TRUE(find("onDeviceModelStatusRow"));
    EXPECT_TRUE(find("install-id"));
    EXPECT_TRUE(find("install-id-note"));
    EXPECT_EQ(find("app-version")->property("text").toString(), QStringLiteral("2.4 (318)"));
    // The button must not exist at all, whereas the notice checked next may exist as long as it is
    // not visible.
    EXPECT_FALSE(find("send-feedback"));
    EXPECT_FALSE(shows("feedback-unavailable"));
    saveShot(*window, QStringLiteral("diagnostics-test-host"));
}

// Feedback sent from a build that names no collector would be thrown away.
TEST_F(TelemetryViews, ABuildWithoutACollectorSaysSoInsteadOfOfferingFeedback)
{
    // The reverse of the test host: telemetry is enabled but has nowhere to send. The button is
    // missing in both cases, and the visible notice tells them apart.
    provide(true, QStringLiteral("2.4 (318)"), false);
    load("import QtQuick\nimport Nemba.Telemetry\n"
         "Window { width: 520; height: 360; color: \"white\"\n"
         "  TelemetrySettingsView { x: 16; y: 16; width: 488 } }");
    EXPECT_FALSE(find("send-feedback"));
    ASSERT_TRUE(shows("feedback-unavailable"));
    EXPECT_EQ(find("feedback-unavailable")->property("text").toString(),
              QStringLiteral("This build of Nemba sends no reports or feedback: it names no place to send them to."));
    saveShot(*window, QStringLiteral("diagnostics-no-collector"));
}
