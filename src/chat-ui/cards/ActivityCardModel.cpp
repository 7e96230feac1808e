/*
 * Derives what an activity card shows from one exchange and keeps its time line current. The row
 * source hands exchanges to setExchange(), which updates the tool count, the item list, the
 * summary and the timer before it emits changed(). While the exchange runs, each tick refreshes
 * the summary and arms the next one. m_now supplies the time and m_ticker the wake-up, so
 * setClock() replaces them together. Expansion and the copied mark are kept apart from the
 * exchange and survive a new one.
 */
#include "ActivityCardModel.h"

#include "ActivityCardText.h"
#include "ChatTranscriptModel.h"
#include "Color.h"
#include "TextFonts.h"
#include "ToolCardText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nemba {

namespace {

constexpr qint64 kTickMilliseconds = 1000;
// The caption style the open texts are set in, at scale 1.
constexpr double kCaptionSize = 10;
constexpr double kCaptionLineHeight = 13;

TextAttributes captionAttributes(double scale)
{
    const TextFonts fonts = TextFonts::systemStyle(kCaptionSize * scale, 0, kCaptionLineHeight * scale);
    TextAttributes attributes;
    attributes.font = fonts.normal;
    attributes.textFonts = fonts;
    attributes.foregroundColor = Color::system(SystemColorRole::secondary);
    return attributes;
}

} // namespace

ActivityCardModel::ActivityCardModel(QObject *parent)
    : QObject(parent)
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_ticker(std::make_unique<ClockTimer>(Clock::system()))
    , m_source([this](const std::optional<Exchange> &exchange) { setExchange(exchange); })
    , m_items(new ActivityItemsModel(this))
{
    applyTextAttributes();
}

ActivityCardModel::~ActivityCardModel() = default;

// The new ticker starts idle, so scheduleTick() has to arm it again for an exchange that is
// already running.
void ActivityCardModel::setClock(Clock &clock, WallClock now)
{
    m_now = std::move(now);
    m_ticker = std::make_unique<ClockTimer>(clock);
    refreshSummary();
    scheduleTick();
    Q_EMIT changed();
}

ChatTranscriptModel *ActivityCardModel::transcript() const
{
    return m_source.transcript();
}

void ActivityCardModel::setTranscript(ChatTranscriptModel *transcript)
{
    if (transcript == m_source.transcript())
        return;
    m_source.setTranscript(transcript);
    Q_EMIT sourceChanged();
}

QString ActivityCardModel::messageId() const
{
    return m_source.messageID();
}

void ActivityCardModel::setMessageId(const QString &messageID)
{
    if (messageID == m_source.messageID())
        return;
    m_source.setMessageID(messageID);
    Q_EMIT sourceChanged();
}

void ActivityCardModel::setScale(double scale)
{
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    applyTextAttributes();
    Q_EMIT scaleChanged();
}

void ActivityCardModel::applyTextAttributes()
{
    m_items->setTextAttributes(captionAttributes(m_scale));
}

// An equal exchange returns early, so rows, text and timer are left alone. changed() comes last
// because hasActivity, toolCount and isTicking are announced through it and must already be up to
// date.
void ActivityCardModel::setExchange(const std::optional<Exchange> &exchange)
{
    if (exchange == m_exchange)
        return;
    m_exchange = exchange;
    const DelegationTurnItems activity = m_exchange ? m_exchange->activityItems() : DelegationTurnItems{};
    m_toolCount = int(activityCardText::toolCount(activity));
    m_items->setItems(activity);
    refreshSummary();
    scheduleTick();
    Q_EMIT changed();
}

bool ActivityCardModel::isShown() const
{
    return m_exchange && activityCardText::showsCard(*m_exchange);
}

QString ActivityCardModel::tone() const
{
    if (!m_exchange || !m_exchange->status)
        return QStringLiteral("secondary");
    switch (*m_exchange->status) {
    case ExchangeStatus::queued:
    case ExchangeStatus::running:
        return QStringLiteral("primary");
    case ExchangeStatus::failed:
        return QStringLiteral("failed");
    case ExchangeStatus::completed:
    case ExchangeStatus::cancelled:
        break;
    }
    return QStringLiteral("secondary");
}

// Counts the model's rows, which leave out interaction items, so a turn holding only those has
// nothing to open unless it failed.
bool ActivityCardModel::hasActivity() const
{
    return m_items->rowCount() > 0 || hasFailure();
}

void ActivityCardModel::refreshSummary()
{
    QString summary;
    if (m_exchange) {
        summary = activityCardText::turnActivitySummary(m_exchange->backendName, m_exchange->status,
                                                        m_exchange->elapsedSeconds(m_now()), m_exchange->waitingFor);
    }
    if (summary == m_summary)
        return;
    m_summary = summary;
    Q_EMIT summaryChanged();
}

void ActivityCardModel::scheduleTick()
{
    if (!m_exchange || m_exchange->status != ExchangeStatus::running) {
        m_ticker->stop();
        return;
    }
    // The next whole second since the start, on the injected clock.
    const qint64 sinceStart = std::max<qint64>(0, m_exchange->startedAt.msecsTo(m_now()));
    // Started 12300 ms ago: 12300 % 1000 is 300, so the tick comes in 700 ms. The delay stays
    // within 1 to 1000 ms; a start in the future counts as 0 and waits a full second.
    const qint64 untilTick = kTickMilliseconds - sinceStart % kTickMilliseconds;
    // The delay is worked out afresh for each tick, so a late one does not push back those after
    // it. The chain ends once the exchange is no longer running.
    m_ticker->start(std::chrono::milliseconds(untilTick), [this] {
        refreshSummary();
        scheduleTick();
    });
}

void ActivityCardModel::toggle()
{
    if (!hasActivity())
        return;
    m_expanded = !m_expanded;
    Q_EMIT expandedChanged();
}

QVariant ActivityCardModel::reasoningContents(const QString &text, double scale) const
{
    return QVariant::fromValue(
        toolCardText::inlineMarkdown(toolCardText::spacedReasoningText(text), captionAttributes(scale)));
}

void ActivityCardModel::copyError()
{
    if (!hasFailure())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // hasFailure() above guarantees both the exchange and its failure text, so both can be
    // dereferenced.
    clipboard->setText(*m_exchange->failureText);
    if (!m_errorCopied) {
        m_errorCopied = true;
        Q_EMIT errorCopiedChanged();
    }
}

} // namespace nemba
