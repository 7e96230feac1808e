/*
 * Turns the build's version macros and the bundled commit file into the texts that identify a
 * build. The forms without arguments keep their source values in function-local statics, filled on
 * first use, and pass them to the pure forms, which do the formatting and parsing.
 */
#include "BuildIdentity.h"

#include <QFile>
#include <QStringDecoder>

#ifndef NEMBA_APP_VERSION
// An undefined macro becomes empty text, which orOne() then treats like one defined as empty.
#define NEMBA_APP_VERSION ""
#endif
#ifndef NEMBA_BUILD_NUMBER
#define NEMBA_BUILD_NUMBER ""
#endif

namespace nemba::BuildIdentity {

namespace {

QString orOne(const char *value)
{
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? QStringLiteral("1") : text;
}

} // namespace

const QString &appVersion()
{
    static const QString value = orOne(NEMBA_APP_VERSION);
    return value;
}

const QString &buildNumber()
{
    static const QString value = orOne(NEMBA_BUILD_NUMBER);
    return value;
}

const std::optional<QString> &gitSHA()
{
    static const std::optional<QString> value = []() -> std::optional<QString> {
        QFile file(QStringLiteral(":/nemba/GitSHA.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return gitSHAFrom(file.readAll());
    }();
    return value;
}

QString displayVersion()
{
    return displayVersion(appVersion(), buildNumber(), gitSHA());
}

QString releaseName()
{
    return releaseName(desktopID, appVersion(), buildNumber());
}

QString displayVersion(const QString &version, const QString &build, const std::optional<QString> &sha)
{
    // Version 2.4, build 318 and commit 0123456789 give "2.4 (318) · 0123456".
    QString text = version + QStringLiteral(" (") + build + QLatin1Char(')');
    if (sha)
        text += QStringLiteral(" \u00B7 ") + sha->left(7);
    return text;
}

QString releaseName(const QString &bundleID, const QString &version, const QString &build)
{
    return bundleID + QLatin1Char('@') + version + QLatin1Char('+') + build;
}

std::optional<QString> gitSHAFrom(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // The error state is known only after decoding. Without this test, malformed bytes would come
    // through as replacement characters.
    if (decoder.hasError())
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace nemba::BuildIdentity
