#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class MainWindow;
class QListWidget;

// Reads the window's log list the way a user would: one line per call of
// MainWindow::log, "hh:mm:ss.zzz : origin : message". Most helpers take a mark
// (a line count from mark()) so a test looks only at what its own actions logged.
class LogCapture
{
public:
    struct Entry
    {
        QString time;
        QString origin;
        QString message;
    };

    explicit LogCapture(MainWindow* window);

    QListWidget* list() const;
    int mark() const;

    QStringList lines(int from = 0) const;
    QList<Entry> entries(int from = 0) const;
    // The message part of each line, optionally only those of one origin.
    QStringList messages(int from = 0) const;
    QStringList messagesFrom(const QString& origin, int from = 0) const;

    int count(const QString& message, int from = 0) const;
    bool has(const QString& message, int from = 0) const;
    // Messages that contain needle.
    QStringList containing(const QString& needle, int from = 0) const;

    // Processes events until a message equal to message (or containing needle)
    // appears after from, or the time is up.
    bool waitFor(const QString& message, int timeoutMs = 5000, int from = 0) const;
    bool waitForContaining(const QString& needle, int timeoutMs = 5000, int from = 0) const;

    // The lines after from, one per row, for failure messages.
    QString dump(int from = 0) const;

    // True when wanted appear in messages in this order (other lines may lie between).
    static bool inOrder(const QStringList& messages, const QStringList& wanted);
    // Processes events (deferred deletes included) until done() or the time is up.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    static Entry parse(const QString& line);

private:
    QListWidget* logList;
};
