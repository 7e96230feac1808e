#include "SettingsTestSupport.h"

#include "PairComputerModel.h"

#include "GatewayRejection.h"
#include "PairingCode.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

const QString &ticketA = sampleTicket;
const QByteArray secretA(32, 'a');

class PairComputerModelTest : public RegistryFixture
{
protected:
    std::unique_ptr<BackendRegistry> registry;

    void SetUp() override
    {
        // Another computer on another node, already paired as "Studio".
        transport->nodeIDs.insert(ticketA, QStringLiteral("node-a"));
        transport->nodeIDs.insert(QStringLiteral("tb"), QStringLiteral("node-b"));
        seed({}, {computer(QStringLiteral("B"), QStringLiteral("Studio"), QStringLiteral("tb"))});
        registry = makeRegistry();
        seededIDs = idsOf(registry->pairedComputers());
    }

    // The seeded computer's id as the registry keeps it.
    QStringList seededIDs;

    static QString codeFor(const std::optional<QString> &name) { return pairingCode(ticketA, secretA, name); }
};

TEST_F(PairComputerModelTest, CodeAndNameDecideWhetherItCanPair)
{
    struct Case
    {
        const char *why;
        QString code;
        std::optional<QString> typedName;
        QString name, codeProblem, nameProblem;
        bool canPair;
    };
    const QString notACode = QStringLiteral("This is not a Nemba pairing code.");
    const QString taken = QStringLiteral("Another paired computer already has this name.");
    const Case cases[] = {
        {"nothing yet", QString(), std::nullopt, QString(), QString(), QString(), false},
        {"not a code", QStringLiteral("hello"), std::nullopt, QString(), notACode, QString(), false},
        {"a code is trimmed", QStringLiteral("  ") + codeFor(QStringLiteral("Attic")) + QStringLiteral("\n"), std::nullopt,
         QStringLiteral("Attic"), QString(), QString(), true},
        {"a code without a name needs one", codeFor(std::nullopt), std::nullopt, QString(), QString(), QString(), false},
        {"a typed name for a code without one", codeFor(std::nullopt), QStringLiteral("Den"), QStringLiteral("Den"),
         QString(), QString(), true},
        {"a typed name wins over the code's", codeFor(QStringLiteral("Attic")), QStringLiteral("Den"), QStringLiteral("Den"),
         QString(), QString(), true},
        {"the code's name taken by another computer", codeFor(QStringLiteral("Studio")), std::nullopt,
         QStringLiteral("Studio"), QString(), taken, false},
        {"taken ignoring case and spaces", codeFor(std::nullopt), QStringLiteral(" studio "), QStringLiteral(" studio "),
         QString(), taken, false},
        {"a blank typed name", codeFor(std::nullopt), QStringLiteral("   "), QStringLiteral("   "), QString(), QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        PairComputerModel sheet(*registry);
        // The name is typed before the code is pasted: a pasted code keeps it.
        if (c.typedName)
            sheet.setName(*c.typedName);
        sheet.setCode(c.code);
        EXPECT_EQ(sheet.name(), c.name);
        EXPECT_EQ(sheet.codeProblem(), c.codeProblem);
        EXPECT_EQ(sheet.nameProblem(), c.nameProblem);
        EXPECT_EQ(sheet.canPair(), c.canPair);
        EXPECT_FALSE(sheet.isWaiting());
    }
}

TEST_F(PairComputerModelTest, PairingAddsTheComputerThenFollowsItUntilItConnects)
{
    PairComputerModel sheet(*registry);
    int finished = 0;
    QObject::connect(&sheet, &PairComputerModel::finished, [&] { ++finished; });
    sheet.setCode(codeFor(QStringLiteral("Attic")));
    sheet.setName(QStringLiteral("  Attic box "));
    sheet.pair();
    settle();

    ASSERT_EQ(registry->pairedComputers().size(), 2);
    const PairedComputer added = registry->pairedComputers().last();
    static const QRegularExpression upperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUuid.match(added.id).hasMatch()) << added.id.toStdString();
    EXPECT_EQ(added.name, QStringLiteral("Attic box"));
    EXPECT_EQ(added.ticket, ticketA);
    EXPECT_EQ(added.secret, secretA);
    EXPECT_EQ(sheet.computerID(), added.id);
    EXPECT_TRUE(sheet.isWaiting());
    EXPECT_FALSE(sheet.canPair()) << "one computer per sheet";
    EXPECT_EQ(sheet.pairError(), QString());

    // The sheet shows whatever the registry says of the computer, until it connects.
    // Nothing is under way once the computer refused this device (denied it).
    const QString notPaired = GatewayRejection::notPairedSentence;
    const struct
    {
        std::optional<PairedComputerStatus> status;
        QString text;
        bool underWay = true;
    } steps[] = {
        {std::nullopt, QStringLiteral("Connecting\u2026")},
        {PairedComputerStatus::connecting(), QStringLiteral("Connecting\u2026")},
        {PairedComputerStatus::offline(QStringLiteral("Approve this connection on your computer\u2026")),
         QStringLiteral("Approve this connection on your computer\u2026")},
        {PairedComputerStatus::offline(notPaired), notPaired, false},
        {PairedComputerStatus::offline(QStringLiteral("Update Nemba on this computer.")),
         QStringLiteral("Update Nemba on this computer."), false},
        {PairedComputerStatus::unknown(), QStringLiteral("Connecting\u2026")},
    };
    for (const auto &step : steps) {
        registry->setComputerStatus(step.status, added.id, StatusChangeReason::checkFailed);
        EXPECT_EQ(sheet.statusText(), step.text);
        EXPECT_EQ(sheet.isUnderWay(), step.underWay) << step.text.toStdString();
        EXPECT_EQ(finished, 0);
    }
    registry->setComputerStatus(PairedComputerStatus::connected(), added.id, StatusChangeReason::checkSucceeded);
    EXPECT_EQ(finished, 1);
}

TEST_F(PairComputerModelTest, ASecretTheKeyringRefusesChangesNothingAndSaysWhy)
{
    credentials->everythingFails = true;
    PairComputerModel sheet(*registry);
    sheet.setCode(codeFor(QStringLiteral("Attic")));
    int finished = 0;
    QObject::connect(&sheet, &PairComputerModel::finished, [&] { ++finished; });
    sheet.pair();
    settle();

    EXPECT_EQ(sheet.pairError(), QStringLiteral("The pairing secret could not be saved in the keyring, so nothing was "
                                                "changed. Unlock the keyring and try again."));
    EXPECT_EQ(idsOf(registry->pairedComputers()), seededIDs);
    EXPECT_FALSE(sheet.isWaiting());
    EXPECT_FALSE(sheet.isPairing());
    EXPECT_TRUE(sheet.canPair()) << "it can be tried again";
    EXPECT_EQ(finished, 0);

    credentials->everythingFails = false;
    sheet.pair();
    settle();
    EXPECT_EQ(sheet.pairError(), QString());
    EXPECT_TRUE(sheet.isWaiting());
    EXPECT_EQ(registry->pairedComputers().size(), 2);
}

// The computer paired again (a new code from the same machine) keeps its id,
// and may keep its own name; the sheet follows that entry.
TEST_F(PairComputerModelTest, PairingTheSameComputerAgainFollowsItsEntry)
{
    transport->nodeIDs.insert(QStringLiteral("old"), QStringLiteral("node-a"));
    ASSERT_FALSE(failureOf(registry->addPairedComputer(computer(QStringLiteral("A"), QStringLiteral("Attic"), QStringLiteral("old")))));
    registry->setComputerStatus(PairedComputerStatus::connected(), QStringLiteral("A"), StatusChangeReason::checkSucceeded);

    PairComputerModel sheet(*registry);
    sheet.setCode(codeFor(QStringLiteral("Attic")));
    EXPECT_EQ(sheet.nameProblem(), QString());
    ASSERT_TRUE(sheet.canPair());
    sheet.pair();
    settle();
    EXPECT_EQ(sheet.computerID(), QStringLiteral("A"));
    EXPECT_EQ(idsOf(registry->pairedComputers()), seededIDs + QStringList{QStringLiteral("A")});
    EXPECT_EQ(registry->pairedComputer(QStringLiteral("A"))->ticket, ticketA);
}

} // namespace
} // namespace nemba::test
