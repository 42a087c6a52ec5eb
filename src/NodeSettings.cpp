#include "NodeSettings.h"

#include <QDir>

#include "NodeConfig.h"

NodeSettings::NodeSettings()
    : target(QDir::homePath())
{
}

QString NodeSettings::load(const QString& path, const QString& hostName)
{
    QString dir;
    const NodeConfig::Found found = NodeConfig::load(path, dir, sharedBefore);
    if (found == NodeConfig::Read)
        target = dir;
    ownsFile = found == NodeConfig::Read;
    return NodeConfig::foundText(found, hostName);
}

QString NodeSettings::save(const QString& path, const QString& hostName, const QList<QHostAddress>& addresses,
                           const QList<QPair<QString, QString>>& shared, MTYPE& type)
{
    if (target == QDir::homePath() && shared.isEmpty()) {
        // Nothing to remember: a file this node read or wrote goes, or the
        // next run would bring back what the user undid. A peer that was
        // only seen leaves no file behind (anyone can announce any number of
        // addresses), and a file another node of the same name keeps stays.
        if (ownsFile && NodeConfig::exists(path))
            NodeConfig::remove(path);
        ownsFile = false;
        return QString();
    }
    const QString failure = NodeConfig::save(path, hostName, target, addresses, shared);
    if (!failure.isEmpty()) {
        type = ERROR;
        return writeError(path, failure);
    }
    ownsFile = true;
    type = INFO;
    return "Config saved.";
}

QString NodeSettings::writeError(const QString& path, const QString& reason)
{
    return "ERROR: Config file " + path + " not written: " + reason + ".";
}
