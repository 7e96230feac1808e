/*
 * Gives the discovery tests real files to work on: temporary Hermes and OpenClaw homes whose
 * programs are links to fakes, and a roster that forwards to a real agent store. Tests lay out
 * folders, profiles and scripted answers first, then point a scanner or command at them. The
 * temporary folders are removed with the objects that own them, so paths taken from these must not
 * be used afterwards.
 */
#pragma once

#include "AsyncTestSupport.h"
#include "GatewayAgentRoster.h"
#include "GatewayAgentStore.h"
#include "OpenClawCommand.h"
#include "OpenClawScanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {

// Creates missing parent folders and replaces what the file held. A failed ASSERT leaves only this
// function, so the calling test carries on.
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
    // Comes after the write, since the file must exist; the owner may then read, write and run it,
    // and others nothing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The settings side's view of a real roster store.
class StoreRoster final : public GatewayAgentRoster
{
public:
    // Keeps a reference, so the store must outlive the roster. Changes go straight to the store,
    // except restartManagedAgent, which does nothing here.
    explicit StoreRoster(GatewayAgentStore &store)
        : m_store(store)
    {
    }
    QList<GatewayAgent> agents() const override { return m_store.agents(); }
    void add(const GatewayAgent &agent, const QString &key) override { m_store.add(agent, key); }
    void update(const GatewayAgent &agent, const std::optional<QString> &key) override { m_store.update(agent, key); }
    void remove(const QString &id) override { m_store.remove(id); }
    std::optional<QString> removalFailure() const override { return m_store.removalFailure(); }
    void restartManagedAgent(const QString &) override {}
    CredentialStore &credentials() override { return m_store.credentials(); }

private:
    GatewayAgentStore &m_store;
};

// A Hermes home in a temporary folder: a root, its profiles, and on request
// an interpreter that is a link to the fake Hermes gateway.
class HermesHome
{
public:
    // Creates the bare root only. The marker, profiles and interpreter are added by the tests that
    // need them.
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
        // QFile::link makes no folders and does not replace an existing file, so the folder comes
        // first and a home is linked once.
        QDir().mkpath(QFileInfo(interpreter()).path());
        ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_HERMES), interpreter()));
    }
    // The fake's scenario in `folder` (the root when empty).
    void setScenario(const QJsonObject &scenario, const QString &folder = QString()) const
    {
        // Passing a profile's folder gives that profile a scenario of its own.
        writeText(QDir(folder.isEmpty() ? root() : folder).filePath(QStringLiteral("fake-hermes.json")),
                  QJsonDocument(scenario).toJson());
    }

private:
    QTemporaryDir m_folder;
};

// A home, a state folder named by "OPENCLAW_STATE_DIR" and, on request, the
// fake "openclaw" in a bin folder of PATH.
struct OpenClawPlace
{
    // Owns everything below it, and makes the struct impossible to copy.
    QTemporaryDir folder;

    [[nodiscard]] QString home() const { return folder.filePath("home"); }
    [[nodiscard]] QString state() const { return folder.filePath("state"); }
    [[nodiscard]] QString bin() const { return folder.filePath("bin"); }
    [[nodiscard]] QString fake(const QString &relative) const { return state() + "/fake/" + relative; }
    [[nodiscard]] QMap<QString, QString> environment() const
    {
        // PATH holds the bin folder alone, so an "openclaw" installed on the machine is not found
        // through it. Before install(), that folder does not exist.
        return {{"PATH", bin()}, {"OPENCLAW_STATE_DIR", state()}};
    }
    [[nodiscard]] LiveOpenClawCommand command() const { return LiveOpenClawCommand(home(), environment()); }
    [[nodiscard]] OpenClawScanner scanner() const
    {
        return {std::make_shared<LiveOpenClawCommand>(command()), home(), environment()};
    }
    [[nodiscard]] QStringList log() const
    {
        // No log file means that the fake has not written one yet; that reads as an empty list.
        QFile file(fake("log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void install() const
    {
        // The link needs its folder, so bin is made first.
        QDir().mkpath(bin());
        QDir().mkpath(home());
        ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_OPENCLAW), bin() + "/openclaw"));
    }
    // What the fake prints for `arguments` (joined by "_").
    void answer(const QString &arguments, const QByteArray &output) const { writeText(fake("out/" + arguments), output); }
    // Writes an empty file: its name and folder carry the message. mark("x", "a_b") makes
    // fake/x/a_b in the state folder.
    void mark(const QString &how, const QString &arguments) const { writeText(fake(how + "/" + arguments), ""); }
};

} // namespace nemba::test
