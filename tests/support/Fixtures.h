#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class Manager;
class Node;
class QHostAddress;
class QListWidget;
class QTemporaryDir;

// Small helpers that several test programs share.

// Points HOME at dir, so that what the program keeps in the home directory
// (~/Kestrelia/<peer>) lands there. Call it before anything reads
// QDir::homePath(). False, and HOME left alone, when dir is not valid.
bool useAsHome(const QTemporaryDir& dir);

// A file of size zero bytes at relative below dir, with the folders on the
// way. Its size is set, not written, so a large one takes no room on disk.
QString makeSparseFile(const QTemporaryDir& dir, const QString& relative, qint64 size);

// A HELLO from addr, as discovery would report it; returns the node once
// its name lookup has answered (null when it did not within a few seconds).
Node* announce(Manager* manager, const QHostAddress& addr);

// The text of each row of list, top to bottom.
QStringList itemTexts(const QListWidget* list);

inline QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// The window's child of that name and type. A missing one ends the program:
// every later step would dereference it.
template <typename T>
T* requireChild(const QObject* window, const QString& name)
{
    T* found = window->findChild<T*>(name);
    if (!found)
        qFatal("the window has no %s", qPrintable(name));
    return found;
}
