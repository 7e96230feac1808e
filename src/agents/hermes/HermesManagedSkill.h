#pragma once

#include "foundation/system/NembaError.h"

#include <QMap>
#include <QString>

namespace nemba {

// Why Nemba's own Hermes skill could not be put in place; the launch that
// needed it fails with this sentence.
class HermesManagedSkillError : public NembaError
{
public:
    enum class Kind { homeMissing, conflict, writeFailed };

    HermesManagedSkillError(Kind kind, QString path)
        : m_kind(kind)
        , m_path(std::move(path))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] QString description() const override;

    friend bool operator==(const HermesManagedSkillError &a, const HermesManagedSkillError &b)
    {
        return a.m_kind == b.m_kind && a.m_path == b.m_path;
    }

private:
    Kind m_kind;
    QString m_path;
};

namespace HermesManagedSkill {

inline const QString skillName = QStringLiteral("nemba-agent-backend");

// The exact text of Nemba's skill file, without a final line feed.
[[nodiscard]] const QString &managedHermesSkillContent();

// Puts the skill file in `home`'s skills folder, or leaves it when it already
// matches. Never touches a skill folder holding anything Nemba does not own.
// Throws HermesManagedSkillError, or std::system_error when the skill folder
// cannot be listed. Blocking file work: call it off the UI thread.
void installManagedHermesSkill(const QString &home);

// The "HERMES_TUI_SKILLS" value for a gateway: the user's own entries, then
// Nemba's skill once, last.
[[nodiscard]] QString hermesTUISkillsValue(const QMap<QString, QString> &environment);

} // namespace HermesManagedSkill

} // namespace nemba
