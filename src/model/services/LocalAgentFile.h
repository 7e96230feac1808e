#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

// Files on this computer that a local agent mentions by path. The chat side
// reads such a file only through its handle, and only while the file on disk is
// still the same unchanged regular file that the handle recorded.
//
// Every operation reports failure by giving nothing and logs nothing: callers
// word the failure ("The local agent returned an invalid file handle.", "That
// agent file is no longer available.").
namespace LocalAgentFile {

// Largest file a handle is made for: 100 MiB, since a read holds it all in memory.
inline constexpr qint64 maximumSize = 104'857'600;

// The identity of a file at the moment a handle was made; the handle is its
// Base64 form. Paths compare code unit by code unit, as the file system does.
struct NamedFile
{
    qint64 version = 1;
    QString path; // absolute, symbolic links resolved
    qint64 size = 0;
    qint64 modifiedSeconds = 0; // since 1970
    qint64 modifiedNanoseconds = 0;
    quint64 inode = 0;

    friend bool operator==(const NamedFile &, const NamedFile &) = default;
};

// `path` with a leading "~" (the home folder) or "~user" (that user's home
// folder) expanded, as fileID() expands it.
[[nodiscard]] QString expandedPath(const QString &path);

// "file_" and the first 16 bytes of SHA-256(prefix + path) in lower-case hex.
// A leading "~" is expanded to the home folder; nothing else is normalised.
[[nodiscard]] QString fileID(const QString &prefix, const QString &path);

// A handle for the regular file at `path` (symbolic links resolved) whose size
// is above 0 and at most maximumSize; nothing otherwise.
[[nodiscard]] QCoro::Task<std::optional<QString>> makeHandle(QString path);

// The handle text of a record: Base64 of compact JSON with sorted keys and "/"
// escaped as "\/".
[[nodiscard]] QString encodeHandle(const NamedFile &file);

// The record in a handle of version 1; nothing for any other text.
[[nodiscard]] std::optional<NamedFile> decodeHandle(const QString &handle);

// The file's whole content while it still matches `file` before and after the
// read (checked on the open descriptor); nothing otherwise. Reads off the
// calling thread.
[[nodiscard]] QCoro::Task<std::optional<QByteArray>> readVerified(NamedFile file);

} // namespace LocalAgentFile

} // namespace nemba
