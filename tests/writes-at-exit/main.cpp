// The program saves its peers as the window closes, right before it ends:
// every configuration file asked for must be on the disk once the
// application object is gone, and the program must end cleanly after it.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include "ConfigWriter.h"

namespace {
const int Writes = 50;
}

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "FAIL: no temporary directory\n");
        return 1;
    }
    {
        QCoreApplication app(argc, argv);
        for (int i = 0; i < Writes; ++i)
            ConfigWriter::write(dir.filePath(QString("peer-%1").arg(i)), {{"Node/index", i}});
    }
    const int written = QDir(dir.path()).entryList(QDir::Files).size();
    if (written != Writes) {
        std::fprintf(stderr, "FAIL: %d of %d configuration files written when the application ended\n", written,
                     Writes);
        return 1;
    }
    std::printf("PASS: %d configuration files written when the application ended\n", Writes);
    return 0;
}
