#pragma once
// What a cast changed on this computer, written down as it happens so that a client that crashed or
// was killed mid-cast can put things back at its next start: the sound output it moved away from,
// the private X servers it started (each with what identifies the process) and their authority
// files, and the monitors it added. The record is a small JSON file, 0600, in $XDG_RUNTIME_DIR/Quorix/ (0700), rewritten
// whole (through a temporary file and a rename) at every change; without a runtime folder nothing
// is recorded.
//
// Every object on the same path shares the same record: make one where it is needed. Safe to use
// from any thread. Whoever undoes a change forgets it at once; at start the client calls
// putBack() before anything of its own runs.
//
//   CastRecord record;
//   record.noteSoundOutput("alsa_output.pci-0000_00_1f.3.analog-stereo");  // before switching
//   ...
//   record.forgetSoundOutput();                                           // after switching back
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorix::platform {

// A process as it was when recorded; it is taken for the same process later only when all four
// still hold.
struct RecordedProcess {
    qint64 pid = 0;
    uid_t uid = 0;
    QString executable;       // the resolved path of its program
    uint32_t display = 0;     // the X display number it serves (it holds the /tmp/.X11-unix/X<n> socket)
    quint64 startTicks = 0;   // its start time since boot, in clock ticks (/proc/<pid>/stat)

    bool operator==(const RecordedProcess&) const = default;
};

class CastRecord {
public:
    struct Contents {
        QString soundOutput;                // the output to switch back to; "" when none was moved
        std::vector<RecordedProcess> xServers;
        QStringList monitors;               // names of added monitors
        QStringList authorityFiles;         // X authority files of those servers (in the record's folder)
        bool empty() const
        {
            return soundOutput.isEmpty() && xServers.empty() && monitors.empty() && authorityFiles.isEmpty();
        }
    };
    // How the changes are undone; a missing one leaves its kind of change alone (and recorded).
    struct Undo {
        std::function<bool(const QString& output)> restoreSoundOutput;
        std::function<bool(const QString& monitor)> removeMonitor;
    };

    // $XDG_RUNTIME_DIR/Quorix/cast-record.json, or "" without a runtime folder.
    static QString defaultPath();
    explicit CastRecord(QString path = defaultPath());

    void noteSoundOutput(const QString& output);
    void forgetSoundOutput();
    void noteXServer(const RecordedProcess& server);
    void forgetXServer(qint64 pid);
    // An authority file is noted before its server starts and forgotten once it is removed.
    void noteAuthorityFile(const QString& path);
    void forgetAuthorityFile(const QString& path);
    void noteMonitor(const QString& name);
    void forgetMonitor(const QString& name);

    Contents read() const;

    // Puts back what an earlier run left: switches the sound output back, removes the monitors, and
    // ends each recorded X server that is still the same process (SIGTERM, then SIGKILL after
    // `grace`), then removes the recorded authority files (only files of that kind, in the record's
    // own folder). What was undone, or is gone anyway, leaves the record; the rest stays. Returns
    // what was found.
    Contents putBack(const Undo& undo, int graceMs = 2000);

    // The record of a running process serving X display `display`; none when /proc cannot tell.
    static std::optional<RecordedProcess> describe(qint64 pid, uint32_t display);
    // True when the recorded process still runs as the same user, program, display and start time.
    static bool isSameProcess(const RecordedProcess& recorded);

private:
    template <typename Fn>
    void change(Fn fn);
    QString path_;
};

} // namespace quorix::platform
