// The Markdown harness: shows a Markdown file the way a reply shows it.
//   nemba_markdown_harness FILE [--stream TOKENS_PER_SECOND] [--dark] [--animate] [--menu]
// Without --stream the whole file is parsed at once (the complete-text view);
// with it, the file arrives 4 bytes per token through a streamed view.
// --menu adds a host menu group ("Quote", "Share" > "Mail") reported to a
// listener that prints each report on standard output.
#include "ChatMarkdownSource.h"
#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "MarkdownContext.h"
#include "MarkdownListener.h"
#include "MarkdownViewValues.h"
#include "StreamedMarkdownViewModel.h"
#include "Theme.h"
#include "TryProbe.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <variant>

// A statically linked QML plugin has to be named in code, or the linker may drop it and the
// module's import fails when the QML loads.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)

using namespace nemba;

namespace {

// Turns each report into one line on standard output, starting with "listener: ". The coroutines
// never suspend, so a line is out before the call returns to the view.
class PrintingListener : public MarkdownListener
{
public:
    QCoro::Task<> documentDidUpdate(RenderableDocument document) override
    {
        print(QStringLiteral("document %1 blocks").arg(document.renderables.size()));
        co_return;
    }
    QCoro::Task<> didCopyTable(QString markdown) override
    {
        // Section 0 up to the first newline is the table's header row, which keeps the report on
        // one line however long the table is.
        print(QStringLiteral("copy table [%1]").arg(markdown.section(u'\n', 0, 0)));
        co_return;
    }
    QCoro::Task<> didDownloadTable(QString markdown) override
    {
        print(QStringLiteral("download table [%1]").arg(markdown.section(u'\n', 0, 0)));
        co_return;
    }
    QCoro::Task<> didShowContextMenuItem(QString id, QString selected) override
    {
        print(QStringLiteral("shown %1 [%2]").arg(id, selected));
        co_return;
    }
    QCoro::Task<> didSelectContextMenuItem(QString id, QString selected) override
    {
        print(QStringLiteral("selected %1 [%2]").arg(id, selected));
        co_return;
    }
    QCoro::Task<> didTapImage(MarkdownImage image) override
    {
        // get_if gives null when the image has another kind of source; such an image has no URL to
        // print, so its alt text identifies it.
        const auto *remote = std::get_if<ImageSourceRemote>(&image.source);
        print(QStringLiteral("tap image [%1]").arg(remote ? remote->url.toString() : image.alt));
        co_return;
    }
    // Resource images are the files beside the Markdown file.
    std::optional<QUrl> urlForResource(const QString &fileName, const QString &ext) override
    {
        // "logo" and "png" give logo.png in the folder. A missing file gives nullopt rather than a
        // URL that leads nowhere.
        const QString path = folder.filePath(fileName + QLatin1Char('.') + ext);
        return QFileInfo::exists(path) ? std::optional(QUrl::fromLocalFile(path)) : std::nullopt;
    }

    // Set by main before the QML loads. A default QDir is the working directory, which need not be
    // where the Markdown file lies.
    QDir folder;

private:
    static void print(const QString &line)
    {
        std::fprintf(stdout, "listener: %s\n", qPrintable(line));
        // Output to a pipe or file is block-buffered, so without the flush reports would show up
        // late there.
        std::fflush(stdout);
    }
};

} // namespace

// The order of the locals matters: the engine is declared last and so destroyed first, while the
// context, view model and theme its QML refers to still exist.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadApplicationFonts();
    // Qt Quick Controls takes its style when first loaded, so this has to come before any QML.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QCommandLineParser options;
    options.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The Markdown file"));
    const QCommandLineOption stream(QStringLiteral("stream"), QStringLiteral("Tokens per second"), QStringLiteral("rate"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark appearance"));
    const QCommandLineOption animate(QStringLiteral("animate"), QStringLiteral("Fade streamed words in"));
    const QCommandLineOption menu(QStringLiteral("menu"), QStringLiteral("Add host menu entries"));
    options.addOptions({stream, dark, animate, menu});
    options.addHelpOption();
    options.process(app);
    // showHelp ends the process, so constFirst below always has an argument to return.
    if (options.positionalArguments().isEmpty())
        options.showHelp(EXIT_FAILURE);
    QFile file(options.positionalArguments().constFirst());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s\n", qPrintable(file.fileName()));
        return EXIT_FAILURE;
    }
    const QString text = QString::fromUtf8(file.readAll());

    // The defaults start empty and are gone at exit, so --dark changes no stored setting. The
    // value is written before the Theme is constructed from them.
    auto defaults = UserDefaults::inMemory();
    if (options.isSet(dark))
        defaults->set(appearance::colorSchemeKey, QStringLiteral("dark"));
    DesktopAppearance desktop;
    Theme theme(*defaults, desktop);
    Theme::provide(&theme);
    QApplication::setPalette(theme.palette());

    // Images on, from every kind of source (the chat keeps them off).
    const ImageConfig images{true,
                             {ImageConfig::ImageType::remote(), ImageConfig::ImageType::assetCatalog(),
                              ImageConfig::ImageType::bundledResource()},
                             true};
    MarkdownRenderConfig config =
        MarkdownRenderConfig::defaultValue().withShouldAnimateText(options.isSet(animate)).withImageConfig(images);
    auto listener = std::make_shared<PrintingListener>();
    listener->folder = QFileInfo(file).absoluteDir();
    if (options.isSet(menu)) {
        TextContextMenu hostMenu;
        hostMenu.menuGroups.push_back({std::nullopt, std::nullopt, true, {{QStringLiteral("quote"), QStringLiteral("Quote"), {}, {}}}});
        hostMenu.menuGroups.push_back({QStringLiteral("Share"), std::nullopt, false, {{QStringLiteral("mail"), QStringLiteral("Mail"), {}, {}}}});
        // withTextContextMenu gives back a changed config, so the result has to be assigned. This
        // is done before the view model and the QML properties below take the config.
        config = config.withTextContextMenu(hostMenu);
    }
    MarkdownContext context;
    // Links are printed instead of being opened.
    context.setOpenUrl([](const QUrl &url) {
        std::fprintf(stdout, "open: %s\n", qPrintable(url.toString()));
        std::fflush(stdout);
    });

    // Both pointers stay null without --stream, and the initial properties below choose the view's
    // content by that.
    std::shared_ptr<ChatMarkdownSource> source;
    std::unique_ptr<StreamedMarkdownViewModel> streamed;
    QTimer feeder;
    // How much of the text has been fed, counted in QChars rather than bytes.
    qsizetype fed = 0;
    if (options.isSet(stream)) {
        source = std::make_shared<ChatMarkdownSource>();
        streamed = std::make_unique<StreamedMarkdownViewModel>(source, config, listener);
        const double rate = std::max(1.0, options.value(stream).toDouble());
        // 4 bytes per token, fed every 16 ms.
        const qsizetype perTick = std::max<qsizetype>(1, qsizetype(rate * 4 * 0.016));
        // perTick belongs to this block and is captured by value; the rest is captured by
        // reference and lives until main returns.
        QObject::connect(&feeder, &QTimer::timeout, &app, [&, perTick] {
            fed = std::min(text.size(), fed + perTick);
            // An empty file gets here on the first tick, since 0 >= 0, and so is finished too.
            if (fed >= text.size()) {
                source->finish(text);
                feeder.stop();
            } else {
                // Each update carries the whole text so far, not just the new piece.
                source->update(text.left(fed));
            }
        });
        // No tick arrives before app.exec() runs the event loop, by which time the window is
        // loaded.
        feeder.start(16);
    }

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the provider, so nothing here deletes it.
    engine.addImageProvider(IconProvider::providerId, new IconProvider);
    // Has to come before load, which creates the root object with these values. One of the two
    // text inputs is always blank: markdownText is empty when streaming, and streamedModel is null
    // otherwise.
    engine.setInitialProperties({
        {QStringLiteral("markdownText"), streamed ? QString() : text},
        {QStringLiteral("streamedModel"), QVariant::fromValue(streamed.get())},
        {QStringLiteral("hostContext"), QVariant::fromValue(&context)},
        {QStringLiteral("renderConfig"), QVariant::fromValue(RenderConfigValue{config})},
        {QStringLiteral("renderListener"), QVariant::fromValue(ListenerValue{listener})},
    });
    engine.load(QUrl(QStringLiteral("qrc:/harness/Harness.qml")));
    // load returns nothing; a QML error shows only as a missing root object. Without this check
    // the program would run on with no window.
    if (engine.rootObjects().isEmpty())
        return EXIT_FAILURE;
    (void)TryProbe::startIfRequested(&app);
    return app.exec();
}
