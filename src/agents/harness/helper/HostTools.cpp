/*
 * Exchanges JSON lines with the app over standard input and output. request() writes a numbered
 * request and stores its callback in m_waiting; readInput(), woken by the notifier, cuts the
 * incoming bytes into lines, and handleLine() matches each response to its callback by id. Answers
 * may come in another order than the requests. The callbacks run on the event loop, except when
 * host tools are disabled, where request() calls back before it returns.
 */
#include "HostTools.h"

#include <QJsonDocument>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nemba::agent {

HostTools::HostTools(bool enabled, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
    , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readInput(); });
}

void HostTools::writeLine(const QJsonObject &line)
{
    // Compact JSON escapes line breaks inside texts, so the newline added here is the only one and
    // marks the end of the record.
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        // One write() may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // The app has gone; it reads nothing more.
        if (n <= 0)
            return;
        written += n;
    }
}

void HostTools::request(const QString &name, const QJsonObject &arguments, Completion done)
{
    if (!m_enabled) {
        if (done)
            done(Answer{false, {}, QStringLiteral("The app answers no host tools.")});
        return;
    }
    const QString id = QStringLiteral("host-%1").arg(m_nextID++);
    // Without a callback nothing is stored, and handleLine() ignores the answer as an unknown id.
    if (done)
        m_waiting.insert(id, std::move(done));
    writeLine(QJsonObject{{QStringLiteral("type"), QStringLiteral("host_tool.request")},
                          {QStringLiteral("id"), id},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("arguments"), arguments}});
}

void HostTools::readInput()
{
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Standard input was made non-blocking for this: the loop reads until nothing is left and
        // then returns to the event loop instead of hanging in read().
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would fire
            // again and again. An unfinished line in m_pending is not handled.
            m_notifier->setEnabled(false);
            Q_EMIT inputClosed();
            return;
        }
        QByteArrayView chunk(buffer, n);
        // A chunk can hold several lines or a part of one: after "A\nB", line A is handled and B
        // waits in m_pending for the next read.
        while (!chunk.isEmpty()) {
            const qsizetype end = chunk.indexOf('\n');
            const QByteArrayView piece = end < 0 ? chunk : chunk.first(end);
            if (!m_skipping) {
                // Checked before appending, so m_pending stays within lineLimit. The rest of an
                // overlong line is skipped up to its newline, and the line after it is read
                // normally.
                if (m_pending.size() + piece.size() > lineLimit) {
                    m_pending.clear();
                    m_skipping = true;
                } else {
                    m_pending += piece;
                }
            }
            if (end < 0)
                break;
            if (!m_skipping)
                handleLine(std::exchange(m_pending, QByteArray()));
            m_skipping = false;
            chunk = chunk.sliced(end + 1);
        }
    }
}

void HostTools::handleLine(const QByteArray &line)
{
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    if (record.value(QLatin1String("type")).toString() != QLatin1String("host_tool.response"))
        return;
    const auto waiting = m_waiting.find(record.value(QLatin1String("id")).toString());
    if (waiting == m_waiting.end())
        return;
    // Taken out and erased before the call, because the callback may call request(), whose insert
    // would invalidate the iterator. A second response with the same id then finds nothing.
    const Completion done = std::move(*waiting);
    m_waiting.erase(waiting);
    Answer answer;
    // Success needs a "result" that is an object; anything else counts as a failure, with an empty
    // message if the error names none.
    if (record.value(QLatin1String("result")).isObject()) {
        answer.ok = true;
        answer.result = record.value(QLatin1String("result")).toObject();
    } else {
        answer.message = record.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
    }
    done(answer);
}

} // namespace nemba::agent
