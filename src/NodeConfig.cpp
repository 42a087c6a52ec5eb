#include "NodeConfig.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

#include "ConfigWriter.h"

namespace {
const char* const ConfigDirName = "Kestrelia";
// Well below the system's 255, so that the names the settings writer puts
// beside a file (its lock, its temporary copy) still fit.
constexpr int MaxFileNameBytes = 200;
// What the settings writer adds to a file's name for the files it keeps
// beside it: a peer named so would take another peer's lock for its file.
const char* const WriterSuffixes[] = {".lock", ".rmlock"};
}

QString NodeConfig::dir()
{
    return QDir::homePath() + QDir::separator() + ConfigDirName;
}

bool NodeConfig::isOwnFileName(const QString& hostName)
{
    if (hostName.isEmpty() || hostName.startsWith('.') || hostName.contains('/') || hostName.contains('%')
        || hostName.toUtf8().size() > MaxFileNameBytes)
        return false;
    if (std::any_of(hostName.cbegin(), hostName.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return false;
    for (const char* suffix : WriterSuffixes) {
        if (hostName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return false;
    }
    // A name that reads as an address would take the file of the peer at that address.
    return QHostAddress(hostName).isNull();
}

QString NodeConfig::fileName(const QString& hostName, const QList<QHostAddress>& addresses)
{
    if (!isOwnFileName(hostName))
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
    const ConfigWriter::Pending pending = ConfigWriter::pending(path, entries);
    if (pending == ConfigWriter::Pending::Removal)
        return QDir(NodeConfig::dir()).exists() ? NoFile : NoDir;
    if (pending == ConfigWriter::Pending::Write) {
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

QString NodeConfig::save(const QString& path, const QString& hostName, const QString& targetDir,
                         const QList<QHostAddress>& addresses, const QList<QPair<QString, QString>>& files)
{
    // What can be known without writing is checked here, so that the log
    // says at once that the file was not written; the write itself may still
    // fail later, and then the writer says so.
    if (!QFileInfo::exists(dir()) && !QDir().mkdir(dir()))
        return "cannot make the folder " + dir();
    const QFileInfo folder(dir());
    if (!folder.isDir())
        return dir() + " is not a folder";
    if (!folder.isWritable())
        return "the folder " + dir() + " is read-only";
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return path + " is not a file";
    ConfigWriter::Entries entries;
    entries.append({"Node/hostname", hostName});
    entries.append({"Node/targetdir", targetDir});
    for (const QHostAddress& addr : addresses)
        entries.append({"Node/hostaddr", addr.toString()});
    for (const auto& file : files)
        entries.append({"Files/" + file.first, file.second});
    ConfigWriter::write(path, entries);
    return QString();
}

bool NodeConfig::exists(const QString& path)
{
    ConfigWriter::Entries entries;
    switch (ConfigWriter::pending(path, entries)) {
    case ConfigWriter::Pending::Write: return true;
    case ConfigWriter::Pending::Removal: return false;
    case ConfigWriter::Pending::Nothing: break;
    }
    return QFileInfo::exists(path);
}

void NodeConfig::remove(const QString& path)
{
    ConfigWriter::remove(path);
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
