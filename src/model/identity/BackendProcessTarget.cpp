#include "BackendProcessTarget.h"

#include <QHashFunctions>

namespace nemba {

QMap<QString, QString> BackendProcessTarget::composedEnvironment(const QMap<QString, QString> &base) const
{
    QMap<QString, QString> result = base;
    for (const QString &name : unsetEnvironment)
        result.remove(name);
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

size_t qHash(const BackendProcessTarget &target, size_t seed)
{
    // The map iterates in key order and the set hashes commutatively, so the
    // order in which entries were added does not matter.
    size_t environmentHash = 0;
    for (auto it = target.environment.constBegin(); it != target.environment.constEnd(); ++it)
        environmentHash = qHashMulti(environmentHash, it.key(), it.value());
    return qHashMulti(seed, target.executable, target.arguments, environmentHash, target.unsetEnvironment,
                      target.workingDirectory.has_value(), target.workingDirectory.value_or(QString()));
}

} // namespace nemba
