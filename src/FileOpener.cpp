#include "FileOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QUrl>

namespace {
const char* const DesktopOpener = "xdg-open";
}

FileOpener::FileOpener(QObject* parent)
    : QObject(parent)
    , command(DesktopOpener)
{
}

void FileOpener::open(const QString& path)
{
    // Without a parent: an application the opener waits for stays open when
    // the window goes. It frees itself once it has ended.
    auto* process = new QProcess;
    process->setProgram(command);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    const QString program = command;
    QPointer<FileOpener> self(this);
    connect(process, &QProcess::errorOccurred, process, [self, process, path, program](QProcess::ProcessError error) {
        // A program that ran and then crashed or was killed also reports its finish.
        if (error != QProcess::FailedToStart)
            return;
        // No xdg-open: what Qt's platform knows of the desktop may still open it.
        if (self && !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            emit self->failed(path, "cannot run " + program);
        process->deleteLater();
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            [self, process, path, program](int code, QProcess::ExitStatus status) {
                if (self && status != QProcess::NormalExit)
                    emit self->failed(path, program + " ended abnormally");
                else if (self && code != 0)
                    emit self->failed(path, program + " ended with status " + QString::number(code));
                process->deleteLater();
            });
    process->start();
}
