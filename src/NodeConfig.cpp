#include "NodeConfig.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <algorithm>

#include "ConfigWriter.h"

namespace {
const char* const ConfigDirName = "Kestrelia";
// The longest file name the system takes.
constexpr int MaxFileNameBytes = 255;
}

QString NodeConfig::dir()
{
    return QDir::homePath() + QDir::separator() + ConfigDirName;
}

QString NodeConfig::fileName(const QString& hostName, const QList<QHostAddress>& addresses)
{
    const bool plain = !hostName.isEmpty() && !hostName.startsWith('.') && !hostName.contains('/')
        && hostName.toUtf8().size() <= MaxFileNameBytes
        && std::none_of(hostName.cbegin(), hostName.cend(), [](QChar c) { return c.category() == QChar::Other_Control; })
        && !hostName.contains('%');
    if (!plain)
        return addresses.isEmpty() ? QString("unknown") : addressFileName(addresses.first());
    return hostName;
}

QString NodeConfig::addressFileName(QHostAddress address)
{
    // A link-local address carries the name of our interface after a "%":
    // the peer's file is the same whichever link it is reached on.
    address.setScopeId(QString());
    return address.toString();
}

QString NodeConfig::path(const QString& hostName, const QList<QHostAddress>& addresses)
{
    return dir() + QDir::separator() + fileName(hostName, addresses);
}

NodeConfig::Found NodeConfig::load(const QString& path, QString& targetDir, QStringList& sharedFiles)
{
    // A save of this file that may not be on the disk yet is read as it was
    // asked for; the window never waits for the writer.
    ConfigWriter::Entries entries;
    if (ConfigWriter::pending(path, entries)) {
        QString dir;
        for (const auto& entry : qAsConst(entries)) {
            if (entry.first == "Node/targetdir")
                dir = entry.second.toString();
            else if (entry.first.startsWith("Files/"))
                sharedFiles.append(entry.second.toString());
        }
        targetDir = dir.isEmpty() ? QDir::homePath() : dir;
        return Read;
    }
    if (!QDir(NodeConfig::dir()).exists())
        return NoDir;
    if (!QFile::exists(path))
        return NoFile;
    QSettings settings(path, QSettings::IniFormat);
    settings.sync();
    settings.beginGroup("Node");
    // Without a directory of its own the peer's files go home, never to "/".
    const QString dir = settings.value("targetdir").toString();
    targetDir = dir.isEmpty() ? QDir::homePath() : dir;
    settings.endGroup();
    settings.beginGroup("Files");
    for (const QString& key : settings.childKeys())
        sharedFiles.append(settings.value(key).toString());
    settings.endGroup();
    return Read;
}

void NodeConfig::save(const QString& path, const QString& hostName, const QString& targetDir,
                      const QList<QHostAddress>& addresses, const QList<QPair<QString, QString>>& files)
{
    if (!QDir(dir()).exists())
        QDir().mkdir(dir());
    ConfigWriter::Entries entries;
    entries.append({"Node/hostname", hostName});
    entries.append({"Node/targetdir", targetDir});
    for (const QHostAddress& addr : addresses)
        entries.append({"Node/hostaddr", addr.toString()});
    for (const auto& file : files)
        entries.append({"Files/" + file.first, file.second});
    ConfigWriter::write(path, entries);
}

QString NodeConfig::foundText(Found found, const QString& hostName)
{
    switch (found) {
    case Read: return "Found config for this node.";
    case NoDir: return "Config dir doesnt exists.";
    case NoFile: break;
    }
    return "Config file " + hostName + " doesnt exists.";
}
