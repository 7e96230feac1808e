/*
 * Takes a pasted pairing code and a name, adds the computer to the registry, then follows its
 * connection until it is up. The model has two phases, split by m_computerID: while it is empty
 * the input can be paired, and once it is set pairing is refused and the status texts take over.
 * Problems, status and readiness are not stored but worked out from the registry on each read,
 * which is why the registry's signals are passed on as changed(). The end of the sheet, by
 * connecting or by cancelling, is told through finished().
 */
#include "PairComputerModel.h"

#include "GatewayRejection.h"
#include "GatewayVersionError.h"

#include "BackendRegistry.h"
#include "PairingSecretError.h"

#include <QPointer>
#include <QUuid>

namespace nemba {

namespace {

const QString nameTaken = QStringLiteral("Another paired computer already has this name.");

} // namespace

PairComputerModel::PairComputerModel(BackendRegistry &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
{
    connect(&m_registry, &BackendRegistry::pairedComputerStatusesChanged, this, &PairComputerModel::followStatus);
    // Another computer added or renamed can change whether this name is free, so nameProblem and
    // canPair must be read again without an edit here.
    connect(&m_registry, &BackendRegistry::pairedComputersChanged, this, &PairComputerModel::changed);
}

PairComputerModel::~PairComputerModel() = default;

void PairComputerModel::setCode(const QString &code)
{
    if (m_code == code)
        return;
    m_code = code;
    // Text that does not parse empties m_parsed, and that alone keeps canPair() false.
    try {
        m_parsed = PairingCode::parse(code);
    } catch (const NotAPairingCode &) {
        m_parsed.reset();
    }
    // The code's name fills the field until the person types one.
    if (m_parsed && m_parsed->name && !m_nameTyped)
        m_name = *m_parsed->name;
    m_pairError.clear();
    Q_EMIT changed();
}

void PairComputerModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    // Clearing the field hands it back to the code: after "Desk" is typed and erased, the next
    // code that names "Studio" fills in "Studio".
    m_nameTyped = !name.trimmed().isEmpty();
    m_pairError.clear();
    Q_EMIT changed();
}

QString PairComputerModel::codeProblem() const
{
    if (m_parsed || m_code.trimmed().isEmpty())
        return {};
    return NotAPairingCode().description();
}

QString PairComputerModel::nameProblem() const
{
    // Quiet once the computer is added, as its own entry then uses the name.
    if (!m_parsed || m_name.trimmed().isEmpty() || m_computerID)
        return {};
    return m_registry.isComputerNameAvailable(m_name, std::nullopt, m_parsed->ticket) ? QString() : nameTaken;
}

bool PairComputerModel::canPair() const
{
    // The m_isPairing test stops a second pair() from starting while the first still waits on the
    // registry.
    if (m_isPairing || m_computerID || !m_parsed)
        return false;
    return m_registry.isComputerNameAvailable(m_name, std::nullopt, m_parsed->ticket);
}

QString PairComputerModel::statusText() const
{
    if (!m_computerID)
        return {};
    // A computer without a status yet falls through to the connecting text, as does each kind
    // other than offline and connected.
    const std::optional<PairedComputerStatus> status = m_registry.pairedComputerStatus(*m_computerID);
    if (status && status->kind() == PairedComputerStatus::Kind::offline)
        return status->sentence();
    if (status && status->kind() == PairedComputerStatus::Kind::connected)
        return QStringLiteral("Connected.");
    return QStringLiteral("Connecting\u2026");
}

bool PairComputerModel::isUnderWay() const
{
    if (!m_computerID)
        return false;
    const std::optional<PairedComputerStatus> status = m_registry.pairedComputerStatus(*m_computerID);
    if (!status || status->kind() != PairedComputerStatus::Kind::offline)
        return true;
    // Nothing is tried again until the person acts.
    const QString &sentence = status->sentence();
    // The reason is recognised by its text, so these sentences must stay identical to those the
    // registry puts in the status.
    return sentence != GatewayRejection::notPairedSentence
        && sentence != GatewayVersionError::computerUpgradeRequired().description()
        && sentence != GatewayVersionError::deviceUpgradeRequired().description();
}

void PairComputerModel::pair()
{
    if (!canPair())
        return;
    // Set before the call, because the coroutine runs at once up to its first suspension and may
    // even reach the line that clears the flag.
    m_isPairing = true;
    m_pairError.clear();
    Q_EMIT changed();
    addComputer(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), m_name.trimmed(), m_parsed->ticket,
                m_parsed->secret);
}

// Takes its arguments by value because they must outlive the caller's, whose frame is gone when
// the coroutine resumes.
QCoro::Task<> PairComputerModel::addComputer(QString id, QString name, QString ticket, QByteArray secret)
{
    // The sheet can be destroyed during the wait. After the await no member may be touched until
    // this pointer has been tested.
    const QPointer<PairComputerModel> self(this);
    QString failure;
    try {
        // Named, not built inside the awaited call: GCC 12 mishandles
        // temporaries with non-trivial members there.
        PairedComputer computer{id, name, ticket, secret, std::nullopt};
        QCoro::Task<> adding = m_registry.addPairedComputer(std::move(computer));
        co_await std::move(adding);
    } catch (const PairingSecretError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    m_isPairing = false;
    if (failure.isEmpty()) {
        // The same computer paired again keeps the id it had; a name taken
        // meanwhile added nothing.
        for (const PairedComputer &computer : m_registry.pairedComputers()) {
            if (computer.id == id || (computer.ticket == ticket && computer.secret == secret))
                m_computerID = computer.id;
        }
        if (!m_computerID)
            failure = nameTaken;
    }
    m_pairError = failure;
    Q_EMIT changed();
    // The status may have arrived before m_computerID was set, when followStatus() ignored it.
    // Asking once more here keeps an already connected computer from leaving the sheet waiting.
    followStatus();
}

void PairComputerModel::followStatus()
{
    if (!m_computerID)
        return;
    // Sent for each status change, since statusText and isUnderWay are read from the registry and
    // have no signal of their own.
    Q_EMIT changed();
    const std::optional<PairedComputerStatus> status = m_registry.pairedComputerStatus(*m_computerID);
    if (status && status->kind() == PairedComputerStatus::Kind::connected)
        Q_EMIT finished();
}

void PairComputerModel::cancel()
{
    // Does not stop an addComputer() already running, and finished() carries no outcome: it is the
    // same signal as on connecting.
    Q_EMIT finished();
}

} // namespace nemba
