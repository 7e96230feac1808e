#pragma once

#include "BackendFile.h"
#include "FileReference.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

// Reads what the user hands the composer (picked or dropped files, a pasted
// image) into attachments: the bot's attachment rules first, then the image
// intake, then a local copy in the file repository.
namespace ComposerAttachments {

inline constexpr qint64 byteBudget = 1'500'000;
inline constexpr double pixelBudget = 1536;

struct Pick
{
    enum class Kind { url, bytes };

    Kind kind = Kind::url;
    QUrl url;
    QByteArray data;
    QString name;
    QString mimeType;

    [[nodiscard]] static Pick fromURL(QUrl url) { return {Kind::url, std::move(url), {}, {}, {}}; }
    [[nodiscard]] static Pick fromBytes(QByteArray data, QString name, QString mimeType)
    {
        return {Kind::bytes, {}, std::move(data), std::move(name), std::move(mimeType)};
    }
};

// One pick's outcome: an attachment, or the sentence saying why not.
struct Result
{
    std::optional<FileReference> reference;
    QString reason;
};

// The intake's file, or the refusal; blocking, for a worker thread.
struct PickOutcome
{
    std::optional<BackendFile> file;
    QString reason;
};
[[nodiscard]] PickOutcome readPick(const Pick &pick, bool canStage);

// One result per pick, in pick order; picks are read at the same time and
// copies are stored one after another. Main thread; never throws.
[[nodiscard]] QCoro::Task<QList<Result>> read(QList<Pick> picks, bool canStage);

} // namespace ComposerAttachments

} // namespace nemba
