/*
 * Checks the text of device rows on its own, then drives the Devices pane and its add-device sheet
 * in a QML window over a gateway service that test devices dial. A pane test starts serving, lets
 * a device enroll where it needs one, clicks items found by object name, and compares what the
 * window shows with what the service reports. The fixture owns both content and window, and the
 * callbacks given to content record into handled and finished. Service work ends asynchronously,
 * so tests wait for the service's state first and pump events before they read the pane.
 */
#include "GatewayFixture.h"

#include "AddDeviceSheetModel.h"
#include "DeviceRow.h"
#include "GatewayDevicesSettingsContent.h"
#include "PairingCode.h"
#include "QmlViewHost.h"
#include "QuickItems.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace nemba::test {
namespace {

using Type = GatewayRequestType;
using Status = GatewayAdmissionStatus;

// connectAgain sends these 32 bytes where enroll sends validProof; the tests use it on a device
// whose pairing the service already holds.
const QByteArray zeroProof(32, '\0');

// The title comes from the reported name, then the device family, then "Device". A name of nothing
// but white space counts as none, so the tablet named " \n " is titled "IPAD PRO", and the same
// family in capitals still gives the "ipad" symbol.
TEST(DeviceRowText, NamesTheDeviceItsStateAndItsKind)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    PairedPhone earlier = pairedPhone("a");
    PairedPhone tablet = pairedPhone("b");
    tablet.reportedName = QStringLiteral(" \n ");
    tablet.deviceFamily = QStringLiteral("IPAD PRO");
    tablet.pairedAt = QDateTime(QDate(2026, 3, 4), QTime(12, 0));
    // 12 characters and 100 x make 112. The expected title keeps 12 and 68, so it is cut at 80,
    // and the line break inside the name has become a space.
    const QString longName = QStringLiteral("Ana's\nphone ") + QString(100, QLatin1Char('x'));

    const struct {
        // Takes either a paired device with its connected flag or a pending one, whose descriptor
        // two of the pending cases fill differently and one leaves out.
        DeviceRowState state;
        DeviceRowText text;
    } cases[] = {
        {PairedDevice{earlier, false}, {"Device", "Paired earlier \u2022 Not connected", "iphone"}},
        {PairedDevice{tablet, true}, {"IPAD PRO", "Paired Mar 4, 2026 \u2022 Connected", "ipad"}},
        {PendingDevice{}, {"Device", "Waiting for approval", "iphone"}},
        {PendingDevice{DeviceDescriptor{longName, "iPad"}},
         {QStringLiteral("Ana's phone ") + QString(68, QLatin1Char('x')), "Waiting for approval", "ipad"}},
        {PendingDevice{DeviceDescriptor{"\n", "Pixel"}}, {"Pixel", "Waiting for approval", "iphone"}},
        // Another computer asking as a device shows as one.
        {PendingDevice{DeviceDescriptor{"Studio", "Linux computer"}}, {"Studio", "Waiting for approval", "cpu"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deviceRowText(c.state, english), c.text) << c.text.title.toStdString();
}

// The pane and its sheet, offscreen, over a real gateway on loopback.
class DevicesPane : public GatewayFixture
{
protected:
    // Declared before window, so that the engine is destroyed after the items it created even if
    // TearDown does not get to reset them.
    QmlViewHost host;
    std::unique_ptr<GatewayDevicesSettingsContent> content;
    std::unique_ptr<QQuickWindow> window;
    // Counts the calls of pairPhoneRequestHandled, whether or not a sheet was opened for the
    // request.
    int handled = 0;
    // One entry for each addDeviceFinished, in order: true when the device connected, false when
    // the sheet ended without that.
    QList<bool> finished;

    // Leaves the gateway not yet serving, so that a test can look at the starting state; tests
    // call startServing themselves. If the window can't be made, the fatal failure skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        // Comes before the content is built, which needs *service.
        make();
        GatewayDevicesSettingsContent::Callbacks callbacks;
        callbacks.pairPhoneRequestHandled = [this] { ++handled; };
        callbacks.addDeviceFinished = [this](bool connected) { finished.append(connected); };
        content = std::make_unique<GatewayDevicesSettingsContent>(*service, std::move(callbacks));
        QQmlComponent component(&host.engine);
        // The pane has a content property of its own, so a plain "content: content" would bind it
        // to itself; the id host reaches the window's property instead. The URL only gives the
        // inline text a name and a base for imports and error messages.
        component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.Settings\n"
                          "Window { id: host; width: 560; height: 720; visible: true; color: Theme.windowColor\n"
                          "property var content\n"
                          "GatewayDevicesPane { x: 16; y: 16; width: 528; content: host.content }}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Devices.qml")));
        // The content goes in as an initial property, so it is there when the pane's bindings are
        // first evaluated. An object created this way belongs to the caller, and window takes it
        // over. A QML error gives null here.
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("content"), QVariant::fromValue(content.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        pumpEvents();
    }

    // Goes from user to used: the window's bindings read content, and content was built on the
    // service, which the base class takes down last.
    void TearDown() override
    {
        window.reset();
        content.reset();
        GatewayFixture::TearDown();
    }

    // Items made by repeaters are no QObject children; popups are no items.
    QObject *find(const QString &name) const
    {
        // A name in neither tree gives null, which visible() reports as false and click() as a
        // failure.
        if (QQuickItem *item = findItem(window->contentItem(), name))
            return item;
        return window->findChild<QObject *>(name);
    }
    // Null when the device has no row, which tests use to check that one has gone. Ask again after
    // each change instead of keeping the pointer, as the delegate may have been destroyed.
    QQuickItem *row(const TestDevice &device) const
    {
        return findItem(window->contentItem(), QStringLiteral("deviceRow-") + device.nodeID().toHex());
    }
    static QObject *in(QQuickItem *row, const char *name) { return findItem(row, QLatin1String(name)); }
    static QString text(QQuickItem *row, const char *name)
    {
        QObject *child = in(row, name);
        return child ? child->property("text").toString() : QStringLiteral("<none>");
    }
    // Emits the button's clicked signal by name, with no mouse event: position and enabled state
    // play no part, so tests check "enabled" on its own. The ASSERT leaves only this helper; the
    // calling test goes on after it.
    static void click(QObject *button)
    {
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "clicked");
        pumpEvents();
    }
    bool visible(const QString &name) const
    {
        // For an item, "visible" is also false when a parent is hidden; for a dialog it says
        // whether it is open.
        QObject *item = find(name);
        return item && item->property("visible").toBool();
    }

    // Dials and asks with a proof for the current code, so that the device waits for approval.
    void enroll(TestDevice &device, const std::optional<QByteArray> &descriptor = std::nullopt)
    {
        dial(device);
        // Only listAgentsWithDevice carries a descriptor. Without one the request type is
        // listAgentsWithStatus, and the row has to do with "Device" as its title.
        ask(device, validProof(device), descriptor ? Type::listAgentsWithDevice : Type::listAgentsWithStatus, descriptor);
        ASSERT_TRUE(waitUntil([&] { return service->pendingRequests().contains(device.nodeID()); }));
        pumpEvents();
    }

    // The device's next request is admitted, so it counts as connected.
    void connectAgain(TestDevice &device)
    {
        // The first byte of an answer is the admission status. The device must be paired before
        // this is called.
        EXPECT_EQ(ask(device, zeroProof, Type::listAgentsWithStatus).bytes.left(1), statusByte(Status::admitted));
        pumpEvents();
    }

    // What zbarimg reads off the window.
    QString scanWindow(const QString &name)
    {
        // The picture is taken from the rendered window, so pending changes have to be painted
        // first. Failures come back as text in angle brackets, which can't equal a code and shows
        // the reason in the test's output.
        pumpEvents();
        const QImage image = saveShot(*window, name);
        const QString path = caches.filePath(name + QStringLiteral(".png"));
        if (!image.save(path))
            return QStringLiteral("<not saved>");
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        // Waits up to 60 seconds. It also returns false when zbarimg could not be started at all.
        if (!zbar.waitForFinished(60'000))
            return QStringLiteral("<zbarimg did not finish>");
        return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
    }
};

TEST_F(DevicesPane, StartingThenRunningEnablesAddDevice)
{
    EXPECT_TRUE(visible(QStringLiteral("gatewayStarting")));
    EXPECT_FALSE(find(QStringLiteral("addDevice"))->property("enabled").toBool());
    EXPECT_FALSE(visible(QStringLiteral("gatewayWarning")));
    saveShot(*window, QStringLiteral("devices-starting"));

    startServing();
    pumpEvents();
    EXPECT_FALSE(visible(QStringLiteral("gatewayStarting")));
    EXPECT_TRUE(find(QStringLiteral("addDevice"))->property("enabled").toBool());
    EXPECT_TRUE(gatewayStatusRows(*service).isEmpty()) << "no warnings, running";
}

TEST_F(DevicesPane, ApprovingPairsTheDeviceAndShowsItConnected)
{
    startServing();
    // Set up before the first device enrolls, as the signal comes while that request is being
    // taken in.
    QSignalSpy scrolls(content.get(), &GatewayDevicesSettingsContent::scrollToDevices);
    TestDevice phone;
    enroll(phone, QByteArray(R"({"name":"Ana's phone","family":"iPhone"})"));
    TestDevice bare;
    enroll(bare);

    EXPECT_EQ(text(row(phone), "deviceTitle"), QStringLiteral("Ana's phone"));
    EXPECT_EQ(text(row(phone), "deviceSubtitle"), QStringLiteral("Waiting for approval"));
    EXPECT_EQ(text(row(bare), "deviceTitle"), QStringLiteral("Device"));
    EXPECT_EQ(scrolls.size(), 1) << "only the first waiting device brings the section into view";
    EXPECT_FALSE(find(QStringLiteral("addDevice"))->property("enabled").toBool()) << "not while a device waits";
    saveShot(*window, QStringLiteral("devices-waiting"));

    click(in(row(phone), "approveDevice"));
    ASSERT_TRUE(waitUntil([&] { return service->isPaired(phone.nodeID()); }));
    // The pane hears of the saved pairing after the service has it.
    const QString paired = pairedDateText(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(waitUntil([&] { return text(row(phone), "deviceSubtitle") != QStringLiteral("Waiting for approval"); }));
    EXPECT_EQ(text(row(phone), "deviceSubtitle"), paired + QStringLiteral(" \u2022 Not connected"));
    EXPECT_EQ(row(bare), nullptr) << "an approval clears the other waiting devices";

    connectAgain(phone);
    // The capital letter matters: "Not connected" ends in " connected" and so does not satisfy
    // this wait.
    ASSERT_TRUE(waitUntil([&] { return text(row(phone), "deviceSubtitle").endsWith(QStringLiteral(" Connected")); }));
    EXPECT_EQ(text(row(phone), "deviceSubtitle"), paired + QStringLiteral(" \u2022 Connected"));
    saveShot(*window, QStringLiteral("devices-connected"));
}

// Covers the two ways a device leaves the list: a denied request goes at once and uses up the
// code, while a paired device goes only after the dialog is confirmed.
TEST_F(DevicesPane, DenyingClearsTheRequestAndRemovingAsksFirst)
{
    startServing();
    TestDevice stranger;
    enroll(stranger);
    const QString code = service->stateText();
    click(in(row(stranger), "denyDevice"));
    EXPECT_EQ(row(stranger), nullptr);
    EXPECT_NE(service->stateText(), code) << "the code it used is spent";

    TestDevice phone;
    // The pairing is seeded behind the running service, so it has to load its pairings again
    // before the pane can show the row.
    seedPaired({pairedPhone(phone.nodeID())});
    wait(service->loadPairings());
    pumpEvents();
    ASSERT_TRUE(row(phone));
    click(in(row(phone), "removeDevice"));
    EXPECT_TRUE(visible(QStringLiteral("removeDeviceDialog")));
    EXPECT_EQ(content->removingDevice()->id, phone.nodeID());
    saveShot(*window, QStringLiteral("devices-remove"));

    // Rejecting is how a dialog is dismissed without a choice; the removal must then be forgotten
    // and the pairing kept.
    QMetaObject::invokeMethod(find(QStringLiteral("removeDeviceDialog")), "reject");
    pumpEvents();
    EXPECT_FALSE(content->confirmingRemoval());
    EXPECT_TRUE(service->isPaired(phone.nodeID())) << "dismissing keeps the device";

    click(in(row(phone), "removeDevice"));
    click(find(QStringLiteral("confirmRemoveDevice")));
    ASSERT_TRUE(waitUntil([&] { return !service->isPaired(phone.nodeID()); }));
    pumpEvents();
    EXPECT_EQ(row(phone), nullptr);
    EXPECT_FALSE(visible(QStringLiteral("removeDeviceDialog")));
}

// Follows one code through the sheet: scanned from the window, copied, selected, replaced while
// the sheet is open, and retired when it closes.
TEST_F(DevicesPane, TheSheetShowsTheCodeToScanAndToCopy)
{
    startServing();
    content->addDevice();
    pumpEvents();
    AddDeviceSheetModel *sheet = content->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->confirmTitle(), QStringLiteral("Done"));
    EXPECT_FALSE(visible(QStringLiteral("sheetCancel")));

    const QString code = service->stateText();
    // Reads the code off the window's picture and not from qrImage(), so scaling and colours are
    // tested as well. The parse below then shows that the code carries the service's ticket and
    // secret.
    ASSERT_EQ(scanWindow(QStringLiteral("add-device-qr")), code);
    const PairingCode read = PairingCode::parse(code);
    EXPECT_EQ(read.ticket, service->ticketDescription());
    EXPECT_EQ(read.secret, service->pairingSecret());

    // The copy button is looked up after this click, which opens the part of the sheet for those
    // who can't scan.
    click(find(QStringLiteral("cantScan")));
    QObject *copy = find(QStringLiteral("copyPairingCode"));
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copied"));
    saveShot(*window, QStringLiteral("add-device-copied"));

    // A press on the code selects all of it; a press elsewhere lets go.
    auto *field = qobject_cast<QQuickItem *>(find(QStringLiteral("pairingCodeText")));
    ASSERT_TRUE(field);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, field->mapToScene(QPointF(4, 4)).toPoint());
    EXPECT_EQ(field->property("selectedText").toString(), code);
    // This corner lies outside the pane, which starts at 16, 16.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(field->property("selectedText").toString(), QString());

    const QImage firstImage = sheet->qrImage();
    service->newPairingCode();
    pumpEvents();
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copy pairing code")) << "a new code is not copied yet";
    EXPECT_NE(sheet->qrImage(), firstImage);

    // Read before the sheet closes, because closing replaces it.
    const QString shown = service->stateText();
    sheet->dismiss();
    pumpEvents();
    EXPECT_EQ(content->sheet(), nullptr);
    EXPECT_EQ(finished, QList<bool>{false});
    EXPECT_NE(service->stateText(), shown) << "closing the sheet retires the code it showed";
}

TEST_F(DevicesPane, ApprovingInTheSheetClosesItOnceTheDeviceConnects)
{
    startServing();
    // The sheet has to be open before the device asks: while a device waits, a request to open it
    // is turned down.
    content->addDevice();
    TestDevice phone;
    enroll(phone, QByteArray(R"({"name":"Tab","family":"iPad Air"})"));
    AddDeviceSheetModel *sheet = content->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->mode(), QStringLiteral("pending"));
    EXPECT_EQ(sheet->confirmTitle(), QStringLiteral("Approve"));
    EXPECT_EQ(sheet->cardName(), QStringLiteral("Tab"));
    EXPECT_EQ(sheet->cardSymbol(), QStringLiteral("ipad"));
    EXPECT_TRUE(visible(QStringLiteral("sheetCancel")));
    saveShot(*window, QStringLiteral("add-device-request"));

    click(find(QStringLiteral("sheetConfirm")));
    ASSERT_TRUE(waitUntil([&] { return service->isPaired(phone.nodeID()); }));
    pumpEvents();
    // Approval alone does not end the sheet. It stays with its button disabled, and finished stays
    // empty, until the device's next request is admitted.
    EXPECT_EQ(sheet->confirmTitle(), QStringLiteral("Connecting\u2026"));
    EXPECT_FALSE(find(QStringLiteral("sheetConfirm"))->property("enabled").toBool());
    EXPECT_TRUE(finished.isEmpty());

    connectAgain(phone);
    // Asks content again, since the sheet pointer taken above must not be used once the sheet has
    // closed.
    EXPECT_EQ(content->sheet(), nullptr);
    EXPECT_EQ(finished, QList<bool>{true});
}

// With a request pending, sheetCancel denies it: the request is dropped, the code changes and the
// sheet reports false.
TEST_F(DevicesPane, DenyingInTheSheetClosesItWithANewCode)
{
    startServing();
    content->addDevice();
    TestDevice stranger;
    enroll(stranger);
    const QString code = service->stateText();
    click(find(QStringLiteral("sheetCancel")));
    EXPECT_EQ(content->sheet(), nullptr);
    EXPECT_TRUE(service->pendingRequests().isEmpty());
    EXPECT_NE(service->stateText(), code);
    EXPECT_EQ(finished, QList<bool>{false});
}

// The window passes a counter: 0 asks for nothing, and a step from 0 to 1 is one request. Each
// request is answered once through pairPhoneRequestHandled, even if no sheet can open.
TEST_F(DevicesPane, PairingRequestsFromTheWindowOpenTheSheetOnTheNextTurn)
{
    startServing();
    content->watchPairPhoneRequest(0);
    pumpEvents();
    EXPECT_EQ(handled, 0);

    content->watchPairPhoneRequest(1);
    EXPECT_EQ(handled, 0) << "answered after the current update";
    pumpEvents();
    EXPECT_EQ(handled, 1);
    ASSERT_TRUE(content->sheet());
    content->closeSheet();
    // Drops what the first sheet reported, so that the last check sees only the second request's
    // outcome.
    finished.clear();

    // Back to 0, so that the 1 below is a change again.
    content->watchPairPhoneRequest(0);
    TestDevice waiting;
    enroll(waiting);
    content->watchPairPhoneRequest(1);
    pumpEvents();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(content->sheet(), nullptr) << "not while a device waits";
    EXPECT_EQ(finished, QList<bool>{false});
}

} // namespace
} // namespace nemba::test
