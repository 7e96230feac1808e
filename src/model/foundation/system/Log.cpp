#include "Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace nemba {

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

struct Forwarder
{
    QMutex mutex;
    LogForwarding::Sink sink;
};

Forwarder &forwarder()
{
    static Forwarder instance;
    return instance;
}

struct KnownSecrets
{
    QMutex mutex;
    QSet<QString> values;
    // Every form a noted value is looked for in, rebuilt when `values` grows.
    QStringList longestFirst;
};

// The forms a server may echo a secret in: as written, with "/" JSON-escaped,
// and percent-encoded. Letter case is ignored when matching.
QStringList echoedForms(const QString &secret)
{
    QStringList forms{secret};
    const auto add = [&forms](QString form) {
        if (!forms.contains(form, Qt::CaseInsensitive))
            forms.append(std::move(form));
    };
    add(QString(secret).replace(QLatin1Char('/'), QStringLiteral("\\/")));
    add(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    return forms;
}

// Replaces the forms of noted secrets, then a prefix of one left where the
// text was cut: at its end, or just before a closing "…".
QString replaceKnown(QString text, const QStringList &forms)
{
    for (const QString &form : forms)
        text.replace(form, kRedacted, Qt::CaseInsensitive);
    for (const QString &form : forms) {
        if (form.size() <= LogScrubber::minimumCutPrefix)
            continue;
        qsizetype end = text.size();
        while (end > 0 && (text.at(end - 1) == QChar(0x2026) || text.at(end - 1) == QLatin1Char('.')))
            --end;
        const QStringView head = QStringView(form).left(LogScrubber::minimumCutPrefix);
        const qsizetype from = std::max<qsizetype>(0, end - form.size());
        const qsizetype at = QStringView(text).left(end).indexOf(head, from, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QStringView tail = QStringView(text).mid(at, end - at);
        if (QStringView(form).startsWith(tail, Qt::CaseInsensitive))
            text.replace(at, end - at, kRedacted);
    }
    return text;
}

KnownSecrets &knownSecrets()
{
    static KnownSecrets instance;
    return instance;
}

// A name that says its value is a secret: "token", "api_key", "client-secret",
// "password", "auth", "X-Api-Key" ... A suffix counts only after a separator, so
// "author" or "keyboard" are not names of secrets.
const QString kSecretName =
    QStringLiteral(R"([A-Za-z0-9_.\-]*(?:token|secret|passw(?:or)?d|pass|key|credentials?|auth)(?:[_.\-][A-Za-z0-9_.\-]*)?)");

struct Pattern
{
    QRegularExpression expression;
    QString replacement;
};

const QList<Pattern> &patterns()
{
    static const QList<Pattern> list = [] {
        const auto options = QRegularExpression::CaseInsensitiveOption;
        const auto reporterOptions = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
        return QList<Pattern>{
            // The crash reporter's three rules first, in their order, so that what
            // reaches the system log is as clean as what leaves the machine.
            {QRegularExpression(QStringLiteral(R"(bearer\s+[A-Za-z0-9._~+/-]+=*)"), reporterOptions),
             QStringLiteral("Bearer ") + kRedacted},
            {QRegularExpression(
                 QStringLiteral(R"((authorization|api[_-]?key|access[_-]?token|token|secret|password|passwd|proof|session[_-]?key|idempotency[_-]?key)("?\s*[:=]\s*)[^\r\n]*)"),
                 reporterOptions),
             QStringLiteral("\\1\\2") + kRedacted},
            {QRegularExpression(QStringLiteral(R"(\b(sk|pk|rk)[_-][A-Za-z0-9_-]{10,})"), reporterOptions), kRedacted},
            // Authorization headers of any scheme; the scheme's name stays.
            {QRegularExpression(QStringLiteral(R"(\b((?:proxy-)?authorization\\?["']?\s*[:=]\s*\\?["']?(?:[A-Za-z][A-Za-z0-9_\-]*\s+)?)[^\s"',;}\\]+)"),
                                options),
             QStringLiteral("\\1") + kRedacted},
            {QRegularExpression(QStringLiteral(R"(\b(Bearer)\s+[A-Za-z0-9._~+/\-]{6,}=*)"), options),
             QStringLiteral("\\1 ") + kRedacted},
            // User-info in URLs, user name included (it is often a token itself).
            {QRegularExpression(QStringLiteral(R"(\b([a-z][a-z0-9+.\-]*://)[^\s/?#@]+@)"), options),
             QStringLiteral("\\1") + kRedacted + QStringLiteral("@")},
            // Option-style arguments: "--api-key X", "--token=X", "-password X".
            {QRegularExpression(QStringLiteral(R"[((?:(?<![\w-])|(?<=\\[nrt]))(--?)[") + kSecretName
                                    + QStringLiteral(R"[((?:=|\s+))(?!-|\[redacted\])(?:"[^"]*"|'[^']*'|[^\s"'\\]+))["),
                                options),
             QStringLiteral("\\1") + kRedacted},
            // Named values and JSON members: "token: X", "api_key=X", "\"password\": \"X\"".
            {QRegularExpression(QStringLiteral(R"[((?:(?<![\w-])|(?<=\\[nrt]))((\\?["']?))[") + kSecretName
                                    + QStringLiteral(R"[(\2\s*[:=]\s*)(?!\[redacted\])(?:\\"(?:[^"\\]|\\[^"])*\\"|"(?:[^"\\]|\\.)*"|'[^']*'|[^\s"',;&}\]\\]+))["),
                                options),
             QStringLiteral("\\1") + kRedacted},
            // Well-known token prefixes.
            {QRegularExpression(QStringLiteral(
                 R"(\b(?:sk-[A-Za-z0-9_\-]{6,}|gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,}|xox[abposr]-[A-Za-z0-9\-]{6,})"
                 R"(|glpat-[A-Za-z0-9_\-]{16,}|hf_[A-Za-z0-9]{16,}|npm_[A-Za-z0-9]{16,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_\-]{30,})"
                 R"(|eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*))")),
             kRedacted},
        };
    }();
    return list;
}

void forward(LogLevel level, const QString &scrubbed, const QLoggingCategory &category)
{
    LogForwarding::Sink sink;
    {
        QMutexLocker lock(&forwarder().mutex);
        sink = forwarder().sink;
    }
    if (!sink)
        return;
    try {
        sink(level, category.categoryName(), scrubbed);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace

QString LogScrubber::redactKnownSecrets(const QString &text)
{
    QStringList known;
    {
        KnownSecrets &secrets = knownSecrets();
        QMutexLocker lock(&secrets.mutex);
        known = secrets.longestFirst;
    }
    return known.isEmpty() ? text : replaceKnown(text, known);
}

QString LogScrubber::scrub(const QString &text)
{
    // Known values first: a pattern could otherwise cut one in two and leave half of it.
    QString result = redactKnownSecrets(text);
    for (const Pattern &pattern : patterns())
        result.replace(pattern.expression, pattern.replacement);
    return result;
}

void LogScrubber::noteSecret(const QString &secret)
{
    if (secret.size() < minimumSecretLength)
        return;
    KnownSecrets &secrets = knownSecrets();
    QMutexLocker lock(&secrets.mutex);
    if (secrets.values.contains(secret))
        return;
    secrets.values.insert(secret);
    secrets.longestFirst.clear();
    for (const QString &value : std::as_const(secrets.values))
        secrets.longestFirst.append(echoedForms(value));
    std::sort(secrets.longestFirst.begin(), secrets.longestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
}

void logError(const QString &message, const QLoggingCategory &category)
{
    const QString scrubbed = LogScrubber::scrub(message);
    if (category.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).critical("%s", qUtf8Printable(scrubbed));
    forward(LogLevel::error, scrubbed, category);
}

void logWarning(const QString &message, const QLoggingCategory &category)
{
    const QString scrubbed = LogScrubber::scrub(message);
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning("%s", qUtf8Printable(scrubbed));
    forward(LogLevel::warning, scrubbed, category);
}

void logInfo(const QString &message, const QLoggingCategory &category)
{
    const QString scrubbed = LogScrubber::scrub(message);
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info("%s", qUtf8Printable(scrubbed));
    forward(LogLevel::info, scrubbed, category);
}

void logDebug(const QString &message, const QLoggingCategory &category)
{
    // Scrubbing is not free; skip it for lines nobody sees.
    if (category.isDebugEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).debug("%s", qUtf8Printable(LogScrubber::scrub(message)));
}

void LogForwarding::install(Sink sink)
{
    QMutexLocker lock(&forwarder().mutex);
    forwarder().sink = std::move(sink);
}

} // namespace nemba
