#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// The current real user's entry in the user database: its home folder and
// login shell, each empty when the entry has none; none without an entry.
struct UserDatabaseEntry
{
    QString home;
    QString shell;
};
[[nodiscard]] std::optional<UserDatabaseEntry> currentUserEntry();

// The user's real home folder from the user database, not $HOME (a child or
// a test may move that); the platform's home folder when the database has none.
[[nodiscard]] QString userHomeDirectory();

// At most 64 characters of [a-z0-9][a-z0-9_-]*. "default" passes the rule but
// always stands for the home itself.
[[nodiscard]] bool isValidProfileName(const QString &name);

// The folder of profile `name` under the Hermes home `root`: the root itself
// for none or "default", else "profiles/<name>" for a valid name; none when
// that folder does not exist.
[[nodiscard]] std::optional<QString> hermesProfileHome(const std::optional<QString> &name, const QString &root);

// What Hermes itself says the profiles of a home are.
class HermesProfileListing
{
public:
    virtual ~HermesProfileListing() = default;

    // The profile names, sorted; none when they could not be learnt (the
    // caller then reads the "profiles" folder itself). Blocks.
    [[nodiscard]] virtual std::optional<QStringList> profiles() const = 0;
};

} // namespace nemba
