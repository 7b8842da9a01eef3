#pragma once
// The requests to end the process that come as signals (SIGTERM from the session manager or
// `kill`, SIGINT from a terminal, SIGHUP when the terminal goes away), turned into one call on the
// main thread, so that they end the client by its ordinary quit path.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace quorix::platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `onRequest` runs on the thread that made this object (the main
    // thread) with the signal's number. One object per process.
    explicit TerminationSignals(std::function<void(int signal)> onRequest, QObject* parent = nullptr);
    ~TerminationSignals() override; // puts the default handlers back

    static bool installed();

private:
    void readSignal();

    std::function<void(int)> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quorix::platform
