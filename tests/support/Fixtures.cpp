/*
 * Prepares the surroundings tests need: a temporary home, files of a given size, list texts and a
 * node to work with.
 */
#include "Fixtures.h"

#include "LogCapture.h"
#include "Manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>

bool useAsHome(const QTemporaryDir& dir)
{
    if (!dir.isValid())
        return false;
    qputenv("HOME", dir.path().toLocal8Bit());
    return true;
}

QString makeSparseFile(const QTemporaryDir& dir, const QString& relative, qint64 size)
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure is only logged; the path is returned either way.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qWarning("cannot make %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

QStringList itemTexts(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

Node* announce(Manager* manager, const QHostAddress& addr)
{
    constexpr int LookupMs = 5000;
    manager->checkNode(addr);
    // The node need not exist when checkNode() returns, so this waits up to 5 seconds for
    // findNode() to see it.
    LogCapture::waitUntil([&] { return manager->findNode(addr) != nullptr; }, LookupMs);
    return manager->findNode(addr);
}
