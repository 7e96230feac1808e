#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// A child process to launch: what the launchers of local agents build and the
// child-process carrier starts. No JSON form.
//
// Texts compare by code units, not canonically: the program receives bytes, and
// two spellings of one name can be two different files or variables.
struct BackendProcessTarget
{
    // Path of the program to start.
    QString executable;
    // In order, without the program itself.
    QStringList arguments;
    // Set for the child, replacing inherited variables of the same name.
    QMap<QString, QString> environment;
    // Removed from the inherited environment before `environment` is applied.
    QSet<QString> unsetEnvironment;
    // None: the child inherits the parent's working directory.
    std::optional<QString> workingDirectory;

    // The child's environment: `base` without the unset names, then the pairs of
    // `environment`; a name both unset and given ends with the given value.
    [[nodiscard]] QMap<QString, QString> composedEnvironment(const QMap<QString, QString> &base) const;

    friend bool operator==(const BackendProcessTarget &, const BackendProcessTarget &) = default;
};

[[nodiscard]] size_t qHash(const BackendProcessTarget &target, size_t seed = 0);

} // namespace nemba
