// How much of a reply streaming into a long chat a kill loses: a child process
// (this program again) holds the chat store over a chat of N messages and
// streams a reply into it a frame at a time, each piece naming the moment it
// was made; it is killed (SIGKILL) at a random moment, and the chat file then
// shows how long before the kill the last piece it holds was made.

#include "StreamingKill.h"

#include "BenchChats.h"
#include "ChatStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace nemba;
using namespace nemba::bench;

namespace {

constexpr char kFolderVariable[] = "NEMBA_STREAMING_KILL_FOLDER";
const QString kChatID = QStringLiteral("long");

// Milliseconds of the system-wide monotonic clock: the same in both processes.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The moment the last piece of the reply in the chat file was made; none without a reply.
std::optional<qint64> lastPieceIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const Chat chat = Chat::decodeFile(file.readAll());
    const QString text = chat.messages.isEmpty() ? QString() : chat.messages.constLast().content;
    static const QRegularExpression piece(QStringLiteral("\\[t=(\\d+)\\]"));
    std::optional<qint64> last;
    for (const QRegularExpressionMatch &match : piece.globalMatch(text))
        last = match.captured(1).toLongLong();
    return last;
}

void BM_StreamingReplyKilled(benchmark::State &state)
{
    const int messages = int(state.range(0));
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Conversations"));
    QDir().mkpath(folder);
    writeChat(folder, kChatID, QStringLiteral("A chat"), chatMessages(messages, 0));
    const QString path = folder + u'/' + kChatID + QStringLiteral(".json");
    QFile seeded(path);
    seeded.open(QIODevice::ReadOnly);
    const QByteArray original = seeded.readAll();
    seeded.close();

    std::vector<double> losses;
    for (auto _ : state) {
        state.PauseTiming();
        QFile reset(path);
        reset.open(QIODevice::WriteOnly | QIODevice::Truncate);
        reset.write(original);
        reset.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kFolderVariable), root.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QByteArray said;
        while (!said.contains("streaming ") && child.waitForReadyRead(60'000))
            said += child.readAllStandardOutput();
        // Long enough for several spaced saves, at a moment that falls anywhere between two.
        QThread::msleep(2000 + QRandomGenerator::global()->bounded(2500));
        const qint64 killedAt = monotonicMs();
        child.kill();
        child.waitForFinished();
        const qint64 startedAt = said.mid(said.indexOf("streaming ") + 10).trimmed().toLongLong();
        const qint64 kept = lastPieceIn(path).value_or(startedAt);
        losses.push_back(double(killedAt - kept));
        state.ResumeTiming();
    }
    std::sort(losses.begin(), losses.end());
    double sum = 0;
    for (const double loss : losses)
        sum += loss;
    state.counters["lost_ms_max"] = losses.empty() ? 0 : losses.back();
    state.counters["lost_ms_median"] = losses.empty() ? 0 : losses[losses.size() / 2];
    state.counters["lost_ms_mean"] = losses.empty() ? 0 : sum / double(losses.size());
}
BENCHMARK(BM_StreamingReplyKilled)->Arg(15000)->Arg(40000)->Iterations(15)->Unit(benchmark::kSecond);

} // namespace

namespace nemba::bench {

std::optional<int> streamUntilKilledIfAsked(int argc, char **argv)
{
    const QString root = qEnvironmentVariable(kFolderVariable);
    if (root.isEmpty())
        return std::nullopt;
    QCoreApplication application(argc, argv);
    ChatStore store(root, QStringLiteral("Conversations"));
    MessageList messages;
    for (const Chat &chat : store.chats()) {
        if (chat.id == kChatID)
            messages = chat.messages;
    }
    if (messages.isEmpty())
        return 1;
    const QString replyID = ChatMessage::newID();
    const QDateTime replyAt = messages.constLast().createdAt.addSecs(1);
    messages.append(ChatMessage::make(replyID, MessageOrigin::backend(QStringLiteral("Writer")), QString(), true, false,
                                      false, replyAt, {}));
    QString reply;
    // A reply's pieces as the window hands them on: once a frame.
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, &application, [&] {
        reply += QStringLiteral(" a few more words [t=%1]").arg(monotonicMs());
        messages.replace(messages.size() - 1,
                         ChatMessage::make(replyID, MessageOrigin::backend(QStringLiteral("Writer")), reply, true,
                                           false, false, replyAt, {}));
        store.updateChat(kChatID, messages, {}, std::nullopt, false);
    });
    frames.start(16);
    std::printf("streaming %lld\n", static_cast<long long>(monotonicMs()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace nemba::bench
