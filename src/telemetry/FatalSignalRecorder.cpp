/*
 * Saves the number and time of a fatal signal from inside the signal handler, and parses them back
 * on request. install prepares the path and the stack before it sets the handlers, because
 * onFatalSignal relies on both. The handler must not allocate, so it builds its text in a local
 * buffer with the small append helpers. The names "signal" and "time" and the one-space layout are
 * shared by onFatalSignal and read, and have to change together.
 */
#include "FatalSignalRecorder.h"

#include <QFile>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace nemba {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Filled before the handlers are installed; the handler only reads it.
char recordPath[4096];
// The alternate stack the handler runs on.
char handlerStack[64 * 1024];

// Appends the decimal digits of `value` at `out`; returns the new end.
char *appendNumber(char *out, long long value)
{
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest long long value from overflowing.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits come out lowest first, 407 as 7, 0, 4, and are copied in reverse below. The test at
    // the end lets zero still print one digit.
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative)
        *out++ = '-';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Adds no terminating zero and checks no bound; the caller's buffer must have room.
char *appendText(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    return out;
}

void onFatalSignal(int signal)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The longest text is 7 + 11 + 6 + 20 + 1 = 45 bytes.
    char line[96];
    char *end = appendText(line, "signal ");
    end = appendNumber(end, signal);
    end = appendText(end, "\ntime ");
    end = appendNumber(end, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    end = appendText(end, "\n");
    const int fd = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const char *from = line;
        while (from < end) {
            // A write may take only part of the text, so the loop goes on from where it stopped;
            // an error or zero ends it rather than spinning.
            const ssize_t written = write(fd, from, size_t(end - from));
            if (written <= 0)
                break;
            from += written;
        }
        close(fd);
    }
    // The default action ends the process as the signal would have.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // Has to precede raise, or the signal would come back to this handler. The signal is blocked
    // while its handler runs, so the raised one takes effect on return.
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

QString FatalSignalRecord::signalName() const
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

namespace FatalSignalRecorder {

void install(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Leaves room for the terminating zero: 4095 bytes fit, 4096 do not. A path that is too long
    // returns before the stored path or any handler changes.
    if (encoded.size() >= qsizetype(sizeof recordPath))
        return;
    std::memcpy(recordPath, encoded.constData(), size_t(encoded.size()) + 1);

    stack_t stack{};
    stack.ss_sp = handlerStack;
    stack.ss_size = sizeof handlerStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (const int signal : fatalSignals)
        sigaction(signal, &action, nullptr);
}

std::optional<FatalSignalRecord> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    FatalSignalRecord record;
    bool haveSignal = false;
    bool haveTime = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const qint64 number = parts[1].toLongLong(&ok);
        if (!ok)
            continue;
        if (parts[0] == "signal") {
            record.signal = int(number);
            haveSignal = true;
        } else if (parts[0] == "time") {
            record.time = QDateTime::fromMSecsSinceEpoch(number, Qt::UTC);
            haveTime = true;
        }
    }
    // Both fields are required, so a record cut off after its signal line counts as none.
    if (!haveSignal || !haveTime)
        return std::nullopt;
    return record;
}

} // namespace FatalSignalRecorder

} // namespace nemba
