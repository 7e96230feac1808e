#pragma once

#include <QString>

namespace nemba {

// One agent of a computer's roster, as its gateway lists it.
struct ManifestAgent
{
    QString id;
    QString kind;
    QString name;
    QString strengths;
    QString memoryNamespace;

    friend bool operator==(const ManifestAgent &, const ManifestAgent &) = default;
};

} // namespace nemba
