#pragma once

#include <QString>

namespace nemba {

// "Open at Login": the XDG autostart entry "com.quellbrook.nemba.desktop".
// On means the entry is present and not hidden.
class LoginItem
{
public:
    static inline const QString fileName = QStringLiteral("com.quellbrook.nemba.desktop");

    // `configHome` is XDG_CONFIG_HOME (or its default); `executable` the program to start.
    LoginItem(QString configHome, QString executable);

    [[nodiscard]] QString entryPath() const;
    [[nodiscard]] bool isEnabled() const;
    // Writes or removes the entry; false when that failed. Callers re-read isEnabled().
    bool setEnabled(bool enabled);

    // One argument quoted for an Exec line, escaped as a string value.
    [[nodiscard]] static QString execArgument(const QString &argument);

private:
    QString m_configHome;
    QString m_executable;
};

} // namespace nemba
