#pragma once

#include "GatewayAgent.h"
#include "LocalAgentDiscovery.h"

#include <QObject>

#include <optional>

namespace nemba {

class GatewayAgentRoster;

// The editor of a roster bot other than the built-in one. A bot reached at a
// server address (`dial`) shows that address, its agent id and its token; a
// bot that runs as a process here (`process`) shows its name, and for omp
// its working folder.
class GatewayAgentEditorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(bool isDial READ isDial CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setURL NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(QString vendorAgentID READ vendorAgentID WRITE setVendorAgentID NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(bool hasFolder READ hasFolder CONSTANT)
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY changed)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY changed)

public:
    enum class Shape { dial, process };

    // `ompLaunch` is the stored launch of an omp agent, looked up by the caller.
    GatewayAgentEditorModel(GatewayAgentRoster &roster, GatewayAgent agent, std::optional<OmpLaunch> ompLaunch,
                            QObject *parent = nullptr);

    [[nodiscard]] const QString &identity() const { return m_agent.id; }
    [[nodiscard]] Shape shape() const { return m_shape; }
    [[nodiscard]] bool isDial() const { return m_shape == Shape::dial; }
    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] const QString &url() const { return m_url; }
    void setURL(const QString &url);
    [[nodiscard]] const QString &key() const { return m_key; }
    void setKey(const QString &key);
    [[nodiscard]] const QString &vendorAgentID() const { return m_vendorAgentID; }
    void setVendorAgentID(const QString &id);
    [[nodiscard]] const QString &memoryNamespace() const { return m_memoryNamespace; }
    [[nodiscard]] const std::optional<OmpLaunch> &ompLaunch() const { return m_ompLaunch; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool canSave() const;
    [[nodiscard]] QString footer() const;
    [[nodiscard]] bool hasFolder() const { return m_ompLaunch.has_value(); }
    [[nodiscard]] QString folder() const;
    [[nodiscard]] bool confirmingRemoval() const { return m_confirmingRemoval; }
    [[nodiscard]] QString removalMessage() const;

    // The agent Save writes, and the key it stores (none leaves the stored one).
    [[nodiscard]] GatewayAgent agentToSave() const;
    [[nodiscard]] std::optional<QString> keyToSave() const;

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel() { Q_EMIT finished(); }
    Q_INVOKABLE void requestRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void confirmRemoval();

    // The gateway settings' own deletion confirmation; the name as given.
    [[nodiscard]] static QString botRemovalMessage(const QString &name, bool builtIn);

Q_SIGNALS:
    void changed();
    void finished();

private:
    void assign(QString &field, const QString &value);

    GatewayAgentRoster &m_roster;
    GatewayAgent m_agent;
    std::optional<OmpLaunch> m_ompLaunch;
    Shape m_shape = Shape::process;
    QString m_name;
    QString m_url;
    QString m_key;
    QString m_strengths;
    QString m_vendorAgentID;
    QString m_memoryNamespace;
    bool m_confirmingRemoval = false;
};

} // namespace nemba
