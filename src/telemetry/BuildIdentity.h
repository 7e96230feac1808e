#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The build's version, build number and commit, and the two texts made of
// them. The values are read once and never change in a process.
namespace nemba::BuildIdentity {

inline const QString desktopID = QStringLiteral("com.quellbrook.nemba");

// The project's version; "1" when the build set none.
[[nodiscard]] const QString &appVersion();
// The build setting NEMBA_BUILD_NUMBER; "1" when unset.
[[nodiscard]] const QString &buildNumber();
// The commit the build was made from (the "GitSHA.txt" resource), trimmed;
// none when the resource is missing, unreadable or blank.
[[nodiscard]] const std::optional<QString> &gitSHA();

// "2.4 (318)", then " · " and the commit's first 7 characters when known.
[[nodiscard]] QString displayVersion();
// The desktop id, "@", the version, "+", the build number.
[[nodiscard]] QString releaseName();

// The pure forms of the above, for any values.
[[nodiscard]] QString displayVersion(const QString &version, const QString &build, const std::optional<QString> &sha);
[[nodiscard]] QString releaseName(const QString &bundleID, const QString &version, const QString &build);
// The commit read from the resource's bytes: UTF-8, trimmed, none when blank or not UTF-8.
[[nodiscard]] std::optional<QString> gitSHAFrom(const QByteArray &bytes);

} // namespace nemba::BuildIdentity
