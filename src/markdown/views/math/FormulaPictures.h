#pragma once

#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class QPainter;

namespace nemba {

// Pictures of inline formulas in device pixels, shared by every paragraph: a
// reply repeats its formulas (each paragraph's "n^2"), and a paragraph paints
// again as it grows. The least recently used go past a number of pictures or
// of bytes. Paragraphs paint on the scene graph's thread, which may be
// another window's: safe from any thread.
class FormulaPictures
{
public:
    // A screenful's formulas, each at a few places within a pixel, fit many
    // times over in the count; a long chat adds a formula or two a reply, and
    // its pictures stop adding memory at the count within a few hundred
    // replies. The bytes hold off a formula thousands of cells wide, a
    // picture of megabytes at each place within a pixel.
    static constexpr int kMaxPictures = 256;
    static constexpr qint64 kMaxBytes = qint64(8) << 20;

    FormulaPictures() = default;
    FormulaPictures(const FormulaPictures &) = delete;
    FormulaPictures &operator=(const FormulaPictures &) = delete;

    // The one every paragraph shares.
    [[nodiscard]] static FormulaPictures &shared();

    // The picture kept under `key`, now the most recently used.
    [[nodiscard]] std::optional<QImage> find(const QString &key);
    // Draws a transparent picture of `pixels` with `paint`, keeps it under
    // `key` and returns it.
    QImage draw(const QString &key, QSize pixels, double devicePixelRatio, const std::function<void(QPainter &)> &paint);

    [[nodiscard]] int count() const;
    // Pictures drawn so far.
    [[nodiscard]] int drawn() const;

private:
    mutable std::mutex m_lock;
    // Each costs at least a kMaxPictures-th of the bytes, which bounds the count.
    QCache<QString, QImage> m_images{kMaxBytes};
    int m_drawn = 0;
};

} // namespace nemba
