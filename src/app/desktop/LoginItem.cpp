/*
 * Switches login start on and off through one file, which is also the only record of the setting:
 * isEnabled() reads it afresh on each call, so a change made by another program shows too.
 * setEnabled(true) builds the entry around execArgument(), which escapes the program's path, and
 * writes the file as a whole. setEnabled(false) deletes it.
 */
#include "LoginItem.h"

#include "AppLog.h"
#include "services/SerialFileWriter.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace nemba {

LoginItem::LoginItem(QString configHome, QString executable)
    : m_configHome(std::move(configHome))
    , m_executable(std::move(executable))
{
}

QString LoginItem::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + fileName;
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Only lines under [Desktop Entry] count: a Hidden=true in another group leaves the entry on.
    // A file without the key is on as well.
    bool inMainGroup = false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("Hidden")
                 && line.section(QLatin1Char('='), 1).trimmed() == QLatin1String("true"))
            return false;
    }
    return true;
}

// Two passes, and their order matters: the second also doubles the backslashes that the first one
// added. The path /opt/my $app is first quoted as "/opt/my \$app" and then stored as "/opt/my
// \\$app". A path like /opt/50% needs no quotes and becomes /opt/50%%.
QString LoginItem::execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString quoted;
    if (needsQuotes) {
        quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // Then the rules of every string value: backslashes doubled, "%" is a field code.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

bool LoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        QFile file(entryPath());
        // An entry that is already gone counts as success, so switching off twice is no failure.
        return !file.exists() || file.remove();
    }
    if (!QDir().mkpath(m_configHome + QStringLiteral("/autostart")))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Nemba\nExec=%1\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execArgument(m_executable));
    QString failure;
    if (!SerialFileWriter::writeAtomically(entryPath(), entry.toUtf8(), failure)) {
        logWarning(QStringLiteral("The autostart entry could not be written: %1").arg(failure), lcApp());
        return false;
    }
    return true;
}

} // namespace nemba
