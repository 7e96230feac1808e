#pragma once

// A disk of 1 MB (a tmpfs) mounted over a folder for the life of the object,
// to be filled to its last byte: what a person's nearly full disk does to a
// save. Mounting needs root; without it the test says why and skips.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>


#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

namespace nemba::test {

class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0)
            m_mounted = true;
        else
            m_whyNot = QStringLiteral("cannot mount a small disk over %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] std::string whyNot() const { return m_whyNot.toStdString(); }

    // Takes every byte still free but `left`: any file that needs more fails to grow.
    void fill(qint64 left = 0) const
    {
        const QByteArray filler = m_folder + "/.filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray chunk(64 * 1024, 'f');
        for (qsizetype step = chunk.size(); step > 0; step /= 2) {
            while (::write(fd, chunk.constData(), size_t(step)) == step) {
            }
        }
        if (left > 0) {
            struct stat status = {};
            if (::fstat(fd, &status) == 0)
                (void)::ftruncate(fd, std::max<off_t>(0, status.st_size - off_t(left)));
        }
        ::close(fd);
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_whyNot;
};

} // namespace nemba::test
