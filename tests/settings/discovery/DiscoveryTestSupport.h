#pragma once

#include "AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {

inline void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

inline void writeScript(const QString &path, const QByteArray &text)
{
    writeText(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A Hermes home in a temporary folder: a root, its profiles, and on request
// an interpreter that is a link to the fake Hermes gateway.
class HermesHome
{
public:
    HermesHome() { QDir().mkpath(root()); }

    [[nodiscard]] QString root() const { return m_folder.filePath(QStringLiteral("hermes")); }
    [[nodiscard]] QString path(const QString &relative) const { return QDir(root()).filePath(relative); }
    [[nodiscard]] QString profile(const QString &name) const { return path(QStringLiteral("profiles/") + name); }
    [[nodiscard]] QString interpreter() const { return path(QStringLiteral("hermes-agent/venv/bin/python")); }
    // Beside the root, for links and other homes.
    [[nodiscard]] QString outside(const QString &relative) const { return m_folder.filePath(relative); }

    void addMarker(const QString &name = QStringLiteral("config.yaml")) const { writeText(path(name), "model: x\n"); }
    void addProfile(const QString &name) const { QDir().mkpath(profile(name)); }
    void linkInterpreter() const
    {
        QDir().mkpath(QFileInfo(interpreter()).path());
        ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_HERMES), interpreter()));
    }
    // The fake's scenario in `folder` (the root when empty).
    void setScenario(const QJsonObject &scenario, const QString &folder = QString()) const
    {
        writeText(QDir(folder.isEmpty() ? root() : folder).filePath(QStringLiteral("fake-hermes.json")),
                  QJsonDocument(scenario).toJson());
    }

private:
    QTemporaryDir m_folder;
};

} // namespace nemba::test
