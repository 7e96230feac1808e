/*
 * Runs Hermes in a child process and reads profile names out of the text it prints. profiles()
 * hands the whole output to parseGatewayList(), which looks for the heading and then tries
 * profileName() on each line. No value means the profiles are unknown, while a heading without a
 * valid name gives an empty list, so callers can tell the two apart.
 */
#include "HermesProfileLister.h"

#include "platform/CommandProbe.h"

#include "services/BackendSpawnCarrier.h"

#include <algorithm>

namespace nemba {

namespace {

// The result is a view into the caller's text and must not outlive it. Text of blanks alone gives
// an empty view.
QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

} // namespace

LiveHermesProfileLister::LiveHermesProfileLister(QString root, HermesCommand command, Duration limit)
    : m_root(std::move(root))
    , m_command(std::move(command))
    , m_limit(limit)
{
}

std::optional<QStringList> LiveHermesProfileLister::profiles() const
{
    const std::optional<HermesCommand::Invocation> invocation = m_command.invocation(m_root);
    if (!invocation)
        return std::nullopt;
    CommandProbe probe;
    probe.executable = invocation->executable;
    probe.arguments = invocation->leadingArguments;
    probe.arguments << QStringLiteral("gateway") << QStringLiteral("list");
    probe.workingDirectory = invocation->workingDirectory;
    probe.environment = BackendSpawnCarrier::childBaseEnvironment(m_command.environment);
    // Inserted after the base variables, so the child lists m_root even if they carry another
    // HERMES_HOME.
    probe.environment.insert(QStringLiteral("HERMES_HOME"), m_root);
    probe.environment.insert(QStringLiteral("HERMES_NONINTERACTIVE"), QStringLiteral("1"));
    probe.limit = m_limit;
    const std::optional<QByteArray> output = probe.run();
    if (!output)
        return std::nullopt;
    return parseGatewayList(QString::fromUtf8(*output));
}

std::optional<QStringList> LiveHermesProfileLister::parseGatewayList(const QString &output)
{
    const QStringList lines = output.split(u'\n');
    // The heading may stand on any line, so text printed before it does no harm.
    const bool hasHeader = std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return trimmedSpacesAndTabs(line) == QLatin1String("Gateways:");
    });
    if (!hasHeader)
        return std::nullopt;
    QStringList names;
    for (const QString &line : lines) {
        if (std::optional<QString> name = profileName(line))
            names.append(*name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<QString> LiveHermesProfileLister::profileName(const QString &gatewayLine)
{
    QStringView rest(gatewayLine);
    while (!rest.isEmpty() && rest.front() == u' ')
        rest = rest.sliced(1);
    if (rest.isEmpty() || (rest.front() != QChar(0x2713) && rest.front() != QChar(0x2717)))
        return std::nullopt;
    rest = rest.sliced(1);
    // A valid name holds no em dash, so the first one ends it. "  ✓ work (current) — running" is
    // cut to " work (current) ", trimmed to "work (current)", and loses the 10 characters of "
    // (current)" to leave "work".
    const qsizetype dash = rest.indexOf(QChar(0x2014));
    if (dash >= 0)
        rest = rest.first(dash);
    QString name = trimmedSpacesAndTabs(rest).toString();
    if (name.endsWith(QLatin1String(" (current)")))
        name.chop(10);
    if (!isValidProfileName(name))
        return std::nullopt;
    return name;
}

} // namespace nemba
