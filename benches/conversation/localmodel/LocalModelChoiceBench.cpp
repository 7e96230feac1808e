// One bot choice by the local model: the prompt built from the chat, the
// request to a fake model server on loopback, its streamed answer read as it
// grows. CPU time is the main thread's, which here also serves the fake.

#include "BackendSelecting.h"
#include "CoreBenchMain.h"
#include "OllamaLanguageModel.h"

#include "FakeOllama.h"
#include "RunTask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

MessageList benchChoiceMessages()
{
    MessageList messages;
    for (int index = 0; index < 20; ++index) {
        messages.append(ChatMessage::make(QStringLiteral("m-%1").arg(index), MessageOrigin::user(),
                                          QStringLiteral("Question %1 about the release notes and the build").arg(index),
                                          false, false, false, QDateTime::fromSecsSinceEpoch(index)));
    }
    return messages;
}

void BM_LocalModelChoice(benchmark::State &state)
{
    test::FakeOllama ollama;
    ollama.setModels({{QStringLiteral("llama3.2:1b"), 1'300'000'000}});
    ollama.answer(QString(), QJsonObject{{"backendID", "@last"}});
    QNetworkAccessManager network;
    OllamaLanguageModel model(
        OllamaLanguageModel::Options{ollama.url(), {}, [&network] { return &network; }, &Clock::system()});
    QEventLoop loop;
    model.refreshAvailability([&loop] { loop.quit(); });
    loop.exec();
    const QList<BackendCandidate> candidates{
        BackendCandidate{BackendID{QStringLiteral("bot-a")}, QStringLiteral("Ada"), QStringLiteral("Prose"), {}, false},
        BackendCandidate{BackendID{QStringLiteral("bot-b")}, QStringLiteral("Bea"), QStringLiteral("Code"), {}, false}};
    const MessageList messages = benchChoiceMessages();
    for (auto _ : state) {
        std::unique_ptr<BackendSelecting> selector = makeOnDeviceSelector(model);
        const BackendCandidate chosen
            = bench::run(selector->select(QStringLiteral("Fix the failing build"), messages, candidates, {}));
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_LocalModelChoice)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
