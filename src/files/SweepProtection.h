#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace nemba::sweepProtection {

// Every file the repository writes in Media or Files stays out of the sweep's
// reach until a sweep has seen it in use: between the write and the moment
// its reference reaches a chat, a thread or the draft, nothing names it.
// Any thread.
void noteWrite(const QString &path);
// The fresh files among `paths` are in use now; later sweeps judge them as any other.
void markSeen(const QSet<QString> &paths);
[[nodiscard]] bool isFresh(const QString &path);

// The bytes of files kept aside as damaged, which may still name stored files.
class DamagedFiles
{
public:
    // Maps each file; none when one exists but cannot be read, since what it
    // names is then unknown. Files gone meanwhile are left out.
    [[nodiscard]] static std::optional<DamagedFiles> open(const QStringList &paths);

    DamagedFiles(DamagedFiles &&) noexcept;
    DamagedFiles &operator=(DamagedFiles &&) noexcept;
    ~DamagedFiles();

    // Whether `name` occurs anywhere in their bytes.
    [[nodiscard]] bool mention(const QString &name) const;

private:
    DamagedFiles() = default;

    struct Mapped;
    std::vector<std::unique_ptr<Mapped>> m_files;
};

} // namespace nemba::sweepProtection
