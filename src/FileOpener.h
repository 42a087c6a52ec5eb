#pragma once

#include <QObject>
#include <QString>

// Opens a file or a folder with the desktop's default application through
// xdg-open, and says when nothing opened it: xdg-open tells that only by its
// exit status, which the caller would otherwise never see. The window's
// thread never waits for it.
class FileOpener : public QObject
{
    Q_OBJECT

public:
    explicit FileOpener(QObject* parent = nullptr);

    // The program run with the path as its one argument; tests put another
    // in its place.
    void setCommand(const QString& program) { command = program; }
    QString getCommand() const { return command; }

    void open(const QString& path);

signals:
    // Nothing opened path; reason says what the opener reported.
    void failed(const QString& path, const QString& reason);

private:
    QString command;
};
