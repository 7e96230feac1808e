/*
 * Turns provider identifiers into display names, splits qualified model identifiers into provider
 * chain and model, and strips provider names from model names. The matching rests on
 * providerMatchKey, which reduces differently spelled provider names to one key. The constructor
 * passes each name through displayName, so a stored model carries the cleaned name. Equality and
 * hash cover the full set of stored fields.
 */
#include "BackendModel.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

#include <QSet>

#include <array>
#include <utility>

namespace nemba {

namespace {

// Keys must be lower-case, because the lookup lowers the identifier first. The array size must
// equal the number of rows: a larger size would leave empty rows at the end, and an empty
// identifier would match those.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 26> kProviderNames{{
    {u"anthropic", u"Anthropic"},
    {u"claude-cli", u"Claude CLI"},
    {u"deepseek", u"DeepSeek"},
    {u"google", u"Google"},
    {u"gemini", u"Google"},
    {u"inclusionai", u"Inclusion AI"},
    {u"minimax", u"MiniMax"},
    {u"moonshotai", u"Moonshot AI"},
    {u"moa", u"Mixture of Agents"},
    {u"nvidia", u"NVIDIA"},
    {u"nous", u"Nous"},
    {u"ollama", u"Ollama"},
    {u"opencode-free", u"OpenCode Free"},
    {u"openai", u"OpenAI"},
    {u"openai-codex", u"OpenAI"},
    {u"openrouter", u"OpenRouter"},
    {u"poolside", u"Poolside"},
    {u"qwen", u"Qwen"},
    {u"sakana", u"Sakana AI"},
    {u"stepfun", u"StepFun"},
    {u"tencent", u"Tencent"},
    {u"upstage", u"Upstage"},
    {u"x-ai", u"xAI"},
    {u"xiaomi", u"Xiaomi"},
    {u"z-ai", u"Z.ai"},
    {u"zai", u"Z.ai"},
}};

QString fromView(std::u16string_view view)
{
    return QString(reinterpret_cast<const QChar *>(view.data()), qsizetype(view.size()));
}

// The first user-perceived character upper-cased, the rest as written.
QString capitalizedFirst(const QString &word)
{
    // Upper-casing can lengthen the text ("ß" becomes "SS"), so the remainder is cut by the length
    // of the original first character, not of the converted one.
    const QString first = leadingCharacters(word, 1);
    return first.toUpper() + word.mid(first.size());
}

// Separators that put a provider in front of a model name, tried in this order.
const std::array<QString, 3> &prefixSeparators()
{
    static const std::array<QString, 3> separators{QStringLiteral("/"), QStringLiteral(":"), QStringLiteral(" - ")};
    return separators;
}

} // namespace

// An identifier outside the table is split at "-" and "_": "my_new-router" becomes "My New
// Router". Empty pieces are skipped, so an identifier made only of separators gives an empty name.
QString providerDisplayName(const QString &providerID)
{
    const QString lowered = providerID.toLower();
    for (const auto &[key, name] : kProviderNames) {
        if (QStringView(lowered) == QStringView(key.data(), qsizetype(key.size())))
            return fromView(name);
    }
    QString spelled = providerID;
    spelled.replace(QLatin1Char('_'), QLatin1Char('-'));
    QStringList words;
    for (const QString &piece : spelled.split(QLatin1Char('-'), Qt::SkipEmptyParts))
        words.append(capitalizedFirst(piece));
    return words.join(QLatin1Char(' '));
}

// Text without any letter or digit gives an empty key, which displayName must not treat as a
// provider.
QString providerMatchKey(const QString &text)
{
    return charactersMatching(text.toLower(),
                              [](char32_t scalar) { return QChar::isLetter(scalar) || QChar::isNumber(scalar); });
}

// Members are initialised in declaration order, so m_name is computed while providerID and
// providerName are still intact. Declaring m_name after either of them would make displayName read
// a moved-from argument.
BackendModel::BackendModel(QString id, const QString &name, std::optional<QString> providerID,
                           std::optional<QString> providerName, bool isAvailable,
                           std::optional<QString> availabilityHint, QStringList reasoningEfforts,
                           bool reasoningEffortsAreExact)
    : m_id(std::move(id))
    , m_name(displayName(name, providerID, providerName))
    , m_providerID(std::move(providerID))
    , m_providerName(std::move(providerName))
    , m_isAvailable(isAvailable)
    , m_availabilityHint(std::move(availabilityHint))
    , m_reasoningEfforts(std::move(reasoningEfforts))
    , m_reasoningEffortsAreExact(reasoningEffortsAreExact)
{
}

// For example, "openrouter/anthropic/claude" reported through "openrouter" gives the chain
// openrouter, anthropic, the name "OpenRouter / Anthropic" and the model "claude".
BackendModel::QualifiedID BackendModel::fromQualifiedID(const QString &qualifiedID, const QString &providerID)
{
    QStringList pieces = qualifiedID.split(QLatin1Char('/'));
    // Splitting keeps empty parts, so there is at least one piece and first() is valid even for an
    // empty identifier.
    if (pieces.first().compare(providerID, Qt::CaseInsensitive) == 0)
        pieces.removeFirst();
    QStringList chain{providerID};
    // Two pieces are needed here, so that a lone remaining piece stays the model. Only one router
    // is taken; further slashes remain in the model identifier.
    if (pieces.size() >= 2) {
        const QString router = pieces.takeFirst();
        // A repeated provider is consumed without joining the chain twice:
        // "openrouter/openrouter/auto" gives just openrouter and "auto".
        if (router.compare(providerID, Qt::CaseInsensitive) != 0)
            chain.append(router);
    }
    const QString rest = pieces.join(QLatin1Char('/'));
    QStringList names;
    for (const QString &provider : chain)
        names.append(providerDisplayName(provider));
    // When nothing but the provider was given, as in "openai" through "openai", the whole
    // identifier serves as the model.
    return {chain.join(QChar(providerSeparator)), names.join(QStringLiteral(" / ")),
            isBlank(rest) ? qualifiedID : rest};
}

// Collects match keys for the providers, then peels matching prefixes and suffixes until none is
// left. With openrouter and openai as providers, "OpenAI: GPT-5 (OpenRouter)" first becomes "GPT-5
// (OpenRouter)" and then "GPT-5".
QString BackendModel::displayName(const QString &name, const std::optional<QString> &providerID,
                                  const std::optional<QString> &providerName)
{
    QStringList providerWords;
    if (providerName)
        providerWords += providerName->split(QStringLiteral(" / "));
    if (providerID) {
        // Both spellings are added because their keys can differ: "openai-codex" yields
        // "openaicodex" and, through its display name, "openai".
        for (const QString &piece : providerID->split(QChar(providerSeparator), Qt::SkipEmptyParts)) {
            providerWords.append(piece);
            providerWords.append(providerDisplayName(piece));
        }
    }
    QSet<QString> matchSet;
    for (const QString &word : std::as_const(providerWords)) {
        // An empty key in the set would match the empty text before a leading separator, as in
        // "/model".
        if (QString key = providerMatchKey(word); !key.isEmpty())
            matchSet.insert(key);
    }

    QString text = name.trimmed();
    if (!matchSet.isEmpty()) {
        // Each removal shortens the text by at least a separator or a pair of parentheses, so the
        // loop ends. It starts over after a removal because that can expose another provider name.
        for (;;) {
            bool removed = false;
            for (const QString &separator : prefixSeparators()) {
                // Only the first occurrence of a separator is tried, and all the text before it
                // must match a provider.
                const qsizetype at = text.indexOf(separator);
                if (at >= 0 && matchSet.contains(providerMatchKey(text.left(at)))) {
                    text = text.mid(at + separator.size()).trimmed();
                    removed = true;
                    break;
                }
            }
            if (removed)
                continue;
            // "Model (Provider)": the last parenthesised part names a provider.
            const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
            // The length leaves out the closing parenthesis; for "GPT-5 (OpenRouter)" it is 18 - 1
            // - 7 = 10.
            if (text.endsWith(QLatin1Char(')')) && open >= 0
                && matchSet.contains(providerMatchKey(text.mid(open + 2, text.size() - 1 - (open + 2))))) {
                text = text.left(open).trimmed();
                continue;
            }
            break;
        }
    }
    return text.isEmpty() ? name : text;
}

bool BackendModel::acceptsReasoningEffort(const std::optional<QString> &reasoningEffort,
                                          const std::optional<BackendConfigurationFieldCapabilities> &capabilities) const
{
    // This comes before the inheritance case, so even "no effort" is refused when the list is
    // inexact or empty.
    if (!capabilities || !m_reasoningEffortsAreExact || m_reasoningEfforts.isEmpty())
        return false;
    if (!reasoningEffort)
        return capabilities->supportsInheritance;
    for (const QString &effort : m_reasoningEfforts) {
        if (canonicallyEqual(effort, *reasoningEffort))
            return true;
    }
    return false;
}

bool operator==(const BackendModel &a, const BackendModel &b)
{
    return canonicallyEqual(a.m_id, b.m_id) && canonicallyEqual(a.m_name, b.m_name)
        && canonicallyEqual(a.m_providerID, b.m_providerID) && canonicallyEqual(a.m_providerName, b.m_providerName)
        && a.m_isAvailable == b.m_isAvailable && canonicallyEqual(a.m_availabilityHint, b.m_availabilityHint)
        && canonicallyEqual(a.m_reasoningEfforts, b.m_reasoningEfforts)
        && a.m_reasoningEffortsAreExact == b.m_reasoningEffortsAreExact;
}

// Must draw on no field that equality ignores, or equal models could hash differently.
size_t qHash(const BackendModel &model, size_t seed)
{
    return RecordHasher(seed)
        .add(model.id())
        .add(model.name())
        .add(model.providerID())
        .add(model.providerName())
        .add(model.isAvailable())
        .add(model.availabilityHint())
        .add(model.reasoningEfforts())
        .add(model.reasoningEffortsAreExact())
        .value();
}

} // namespace nemba
