// The composer under load, software-rendered offscreen:
//   Keystroke: one character typed in the middle of a 20,000-character prompt
//     holding 100 mention tokens, with the deferred work it queues (mean, worst).
//   PopoverSearch: the model popover's rows for 500 models rebuilt for each key
//     of a search typed and erased again (mean, worst).
#include "ComposerState.h"
#include "ModelSelectorState.h"
#include "QuickBenchScene.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

// Runs two benchmarks that take their own samples with QElapsedTimer and hand them to report(),
// which turns them into counters. The keystroke benchmark loads a QML window, fills its composer
// from longPrompt() and bot(), and sends key events through the window. The search benchmark has
// no window and calls the selector's state object directly. Setup runs before the timed loops, so
// loading and filling stay out of the samples.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

namespace nemba {
namespace {

BackendConfiguration bot(int n)
{
    return BackendConfiguration::direct(BackendID{QStringLiteral("bot.%1").arg(n)}, BackendKind::responses(),
                                        QStringLiteral("Bot%1").arg(n), QString(), QString(),
                                        QStringLiteral("https://example.test"));
}

QString longPrompt()
{
    QString prompt;
    for (int i = 0; prompt.size() < 20'000; ++i) {
        // Even steps below 200 add a mention, which makes exactly 100: the last is i = 198, where
        // 99 % 5 names bot.4. They take up roughly the first 8,800 characters, and plain words
        // fill the rest.
        if (i % 2 == 0 && i / 2 < 100)
            prompt += QStringLiteral("[@Bot%1](nemba://agent/bot.%1) ").arg(i / 2 % 5);
        else
            prompt += QStringLiteral("some plain words between the mentions of this long prompt, ");
        if (i % 20 == 19)
            prompt += u'\n';
    }
    // The size is tested before a piece is added, so the prompt can pass 20,000 by up to 59
    // characters.
    return prompt;
}

void report(benchmark::State &state, const std::string &name, const std::vector<double> &ms)
{
    state.counters[name + "_mean_ms"] = bench::mean(ms);
    state.counters[name + "_worst_ms"] = bench::percentile(ms, 1.0);
}

void BM_Keystroke(benchmark::State &state)
{
    bench::QuickBenchScene scene;
    // The handler writes edited text back to the prompt property, so the property keeps up with
    // the typing.
    if (!scene.load("import QtQuick\nimport Nemba.ChatUi\nWindow { width: 700; height: 500; visible: true\n"
                    "ChatComposer { objectName: \"composer\"; anchors.bottom: parent.bottom; width: parent.width\n"
                    "  onPromptEdited: text => prompt = text } }")) {
        state.SkipWithError("The composer did not load");
        return;
    }
    QQuickWindow *window = scene.window.get();
    QQuickItem *composer = scene.item(QStringLiteral("composer"));
    QQuickItem *field = scene.item(QStringLiteral("message-composer"));
    QList<MentionCandidate> candidates;
    for (int i = 0; i < 5; ++i)
        candidates.append({bot(i), BackendConnectionStatus::connected(QString()), QStringLiteral("This computer")});
    composer->setProperty("mentionCandidates", QVariant::fromValue(candidates));
    composer->setProperty("prompt", longPrompt());
    // Key events go to the window, which passes them to the item with active focus; without this
    // the field would not get them.
    field->forceActiveFocus();
    QCoreApplication::processEvents();
    field->setProperty("cursorPosition", field->property("length").toInt() / 2);
    // Drains what the setup queued, so the first keystroke is not charged for it.
    QCoreApplication::processEvents();

    std::vector<double> timings;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(window, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(window, &release);
            // Stays inside the timed span so that work the key press queued counts towards that
            // keystroke.
            QCoreApplication::processEvents();
            timings.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    report(state, "keystroke", timings);
    // Counted in the composer's own prompt after the typing, so it shows how many mention links
    // the measured text really held.
    state.counters["tokens"] = double(composer->property("composerModel").value<ComposerState *>()->prompt().count(
        QStringLiteral("nemba://agent/")));
}
BENCHMARK(BM_Keystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PopoverSearch(benchmark::State &state)
{
    ComposerModelMenu menu;
    for (int i = 0; i < 500; ++i) {
        const QString provider = QStringLiteral("provider%1").arg(i % 12);
        menu.models.append(BackendModel(QStringLiteral("%1/model-%2-mini").arg(provider).arg(i),
                                        QStringLiteral("model-%1-mini").arg(i), provider, std::nullopt, i % 7 != 0,
                                        std::nullopt, {QStringLiteral("low"), QStringLiteral("high")}, true));
    }
    menu.capabilities.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, true};
    ModelSelectorState selector;
    selector.setMenu(menu);
    selector.open();
    // The ids narrow as it is typed: "model-4" begins 111 of them, "model-42" 11 (42 and 420 to
    // 429), and "model-42-" just one.
    const QString search = QStringLiteral("model-42-mini");
    std::vector<double> timings;
    for (auto _ : state) {
        QString typed;
        auto key = [&](const QString &query) {
            QElapsedTimer timer;
            timer.start();
            selector.setQuery(query);
            timings.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        for (QChar c : search)
            key(typed += c);
        // Erasing ends with a timed empty query, so a pass gives 26 samples for the 13 characters.
        while (!typed.isEmpty()) {
            typed.chop(1);
            key(typed);
        }
    }
    report(state, "search_key", timings);
    // Relies on the erase loop having left the query empty; read earlier, it would count filtered
    // rows.
    state.counters["rows_unfiltered"] = double(selector.rows()->rowCount());
}
BENCHMARK(BM_PopoverSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
