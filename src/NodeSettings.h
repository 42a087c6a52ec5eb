#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "Messages.h"

// What a node remembers of its peer between runs: where the peer's files go,
// the files shared with it last time, and whether the file that keeps them
// (NodeConfig) is this node's own.
class NodeSettings
{
public:
    NodeSettings();

    QString targetDir() const { return target; }
    void setTargetDir(const QString& dir) { target = dir; }
    // The files shared with the peer in the run that wrote the file.
    const QStringList& previouslyShared() const { return sharedBefore; }

    // Reads the file at path; returns the line that says what was found.
    QString load(const QString& path, const QString& hostName);
    // Writes the file at path; when nothing is left to remember, removes the
    // one this node read or wrote instead. Returns the line to log and sets
    // its type; empty when there is nothing to say.
    QString save(const QString& path, const QString& hostName, const QList<QHostAddress>& addresses,
                 const QList<QPair<QString, QString>>& shared, MTYPE& type);
    // The log line for a configuration file at path that was not written.
    static QString writeError(const QString& path, const QString& reason);

private:
    QString target;
    QStringList sharedBefore;
    // The file at the node's path holds what this node read or wrote.
    bool ownsFile = false;
};
