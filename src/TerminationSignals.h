#pragma once

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into the Qt signal received(), delivered
// on the event loop of the thread that made this. The handler only writes
// the signal's number to a socket pair; a QSocketNotifier reads the other end.
// After the first one the three act again as they did before this was made,
// so that a second one ends a program whose orderly end hangs. One is in
// charge at a time: the newest; the one before takes over again when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // "SIGTERM" and so on.
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readSignal();
    void restoreHandlers();

    int pair[2] = {-1, -1};
    int previousWriteEnd = -1;
    bool handling = false;
    struct sigaction previous[sizeof Handled / sizeof Handled[0]];
    QSocketNotifier* notifier = nullptr;
};
