/*
 * Builds pairs of backend records from a composed and a decomposed spelling of one text and
 * requires each pair to be equal, to hash alike and to fill one slot in a set. Each builder
 * spreads its single text over many arguments, nested ones included, so one field hashed by its
 * raw code units is enough to fail. The last test turns to optional text, where absent and empty
 * must stay apart.
 */
#include "BackendAttachment.h"
#include "BackendCommand.h"
#include "BackendFile.h"
#include "BackendModel.h"
#include "BackendSession.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// Composed and decomposed spellings of one text: canonically equal.
const QString kComposed = QStringLiteral("caf\u00E9");
const QString kDecomposed = QStringLiteral("cafe\u0301");

// Values that differ only in how their texts are spelled are equal, hash alike
// and collapse in a set.
template<typename T>
void expectOneValue(const T &composed, const T &decomposed)
{
    EXPECT_EQ(composed, decomposed);
    // Both calls take the same seed, since hashes can be compared only under one seed.
    EXPECT_EQ(qHash(composed, 5), qHash(decomposed, 5));
    EXPECT_EQ((QSet<T>{composed, decomposed}.size()), 1);
}

BackendSession session(const QString &text)
{
    return BackendSession{text, text, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), text, BackendSessionOrigin::routine,
                          text, false, Q_INT64_C(3),
                          {BackendConfiguredValue::overridden(text), BackendConfiguredValue::inherited(text)}};
}

BackendFile file(const QString &text)
{
    return BackendFile{text, BackendFile::Kind::image, text, BackendFileContent::deferred({text}), text};
}

BackendAttachment attachment(const QString &text)
{
    return BackendAttachment{text, text, text, BackendAttachment::Delivery::stagedInline(text, "x")};
}

BackendCommand command(const QString &text)
{
    // The choice carries an argument of its own, so the hash has to follow the text down through
    // argument, choice and argument again.
    const BackendCommandChoice choice{text, text, std::nullopt, {BackendCommandArgument{text, std::nullopt, {}}}};
    return BackendCommand{text, text, text, {text, text}, {BackendCommandArgument{text, text, {choice}}}};
}

BackendModel recordHashingModel(const QString &text)
{
    return BackendModel(text, text, text, text, true, text, {text}, true);
}

} // namespace

TEST(RecordHashing, CanonicallyEqualTextsHashAlikeInEveryRecord)
{
    expectOneValue(session(kComposed), session(kDecomposed));
    expectOneValue(file(kComposed), file(kDecomposed));
    expectOneValue(attachment(kComposed), attachment(kDecomposed));
    expectOneValue(command(kComposed), command(kDecomposed));
    expectOneValue(recordHashingModel(kComposed), recordHashingModel(kDecomposed));
}

TEST(RecordHashing, AbsentIsNotEmpty)
{
    BackendSession withParent = session(QStringLiteral("s"));
    BackendSession withoutParent = withParent;
    // The optional now holds a null string, so it has a value; the copy below has none.
    withParent.parentID = QString();
    withoutParent.parentID = std::nullopt;
    EXPECT_NE(withParent, withoutParent);
    EXPECT_NE(qHash(withParent), qHash(withoutParent));
}
