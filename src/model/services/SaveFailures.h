#pragma once

#include <QObject>

namespace nemba {

// Where the stores that hold a person's data say that a save failed (a full
// disk, say), so that the window can tell the person: the stores sit in
// several areas and on their own threads, the window in one place. One for
// the process; reports arrive on the main thread.
class SaveFailures : public QObject
{
    Q_OBJECT

public:
    enum class Data {
        // Every bot, paired computer and setting: the standard defaults suite.
        settings,
        // The record of the files this computer's agents were handed ("files.json").
        sharedFiles,
    };
    Q_ENUM(Data)

    [[nodiscard]] static SaveFailures &shared();

    // Safe from any thread.
    static void report(Data data);

Q_SIGNALS:
    void failed(nemba::SaveFailures::Data data);

private:
    SaveFailures() = default;
};

} // namespace nemba
