/*
 * Keeps one fixed table of four options and answers from it both the list, with or without omp,
 * and the lookup by kind. Both hand out copies, so callers can't alter the table.
 */
#include "BotSetupOption.h"

namespace nemba {

namespace {

std::optional<QUrl> webPage(const char *address)
{
    // Strict parsing makes a malformed address invalid, and it then becomes nullopt rather than an
    // unusable URL.
    const QUrl url(QString::fromLatin1(address), QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

const QList<BotSetupOption> &options()
{
    // Built once, on the first call. The order matters: all() drops the last entry to leave out
    // omp, and forKind() falls back to the first, nemba.
    static const QList<BotSetupOption> four{
        {BackendKind::nemba(), QStringLiteral("Built-in fast and friendly bot ready to work with you."),
         QStringLiteral("BotIconNemba"), std::nullopt, std::nullopt, true},
        {BackendKind::hermes(), QStringLiteral("Open-source AI agent that learns and improves over time."),
         QStringLiteral("BotIconHermes"), webPage("https://hermes-agent.nousresearch.com"),
         QStringLiteral("Hermes remembers what it learns, builds reusable skills, and can run wherever you choose."),
         false},
        {BackendKind::openclaw(), QStringLiteral("Open-source AI assistant that runs on your machine."),
         QStringLiteral("BotIconOpenClaw"), webPage("https://openclaw.ai"),
         QStringLiteral("OpenClaw connects AI agents to your apps, tools, and messaging services, while keeping their "
                        "state on your machine."),
         false},
        {BackendKind::omp(), QStringLiteral("Open-source coding agent for terminal tasks in local projects."),
         QStringLiteral("BotIconOmp"), std::nullopt,
         QStringLiteral("OMP (Oh My Pi) runs coding and terminal tasks on your computer with your own omp configuration, "
                        "extensions, and provider logins. Install the omp command line tool first \u2014 Nemba looks "
                        "for it on your PATH and in common install folders like ~/.local/bin, ~/.bun/bin, and "
                        "/opt/homebrew/bin."),
         true},
    };
    return four;
}

} // namespace

QList<BotSetupOption> BotSetupOption::all(bool includingOmp)
{
    // removeLast() detaches this copy, so the shared table keeps its four entries.
    QList<BotSetupOption> result = options();
    if (!includingOmp)
        result.removeLast();
    return result;
}

BotSetupOption BotSetupOption::forKind(const BackendKind &kind)
{
    for (const BotSetupOption &option : options()) {
        // Searches the full table, so omp is found even when all(false) would leave it out.
        if (option.kind.rawValue == kind.rawValue)
            return option;
    }
    return options().first();
}

} // namespace nemba
