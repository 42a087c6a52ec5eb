// Prints how long a node takes to store a large received item list, to list
// its catalogues for the window, and how long the window takes to show them;
// and, apart, the two halves of storing it: reading the list into records
// (the item receiver does it in its own thread) and merging them with the
// catalogue before (the window's thread does it), here with the same list
// before, as when a peer sends its whole list again.
#include <QApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include "MQFileInfo.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "OfferedFiles.h"

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QTextStream out(stdout);

    MainWindow window;
    Manager* manager = window.manager();
    const QHostAddress peer("127.0.0.3");
    manager->checkNode(peer);
    // The node is made once the host-name lookup has answered.
    QElapsedTimer waited;
    waited.start();
    while (!manager->findNode(peer) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    Node* node = manager->findNode(peer);
    if (!node) {
        out << "the node was never made\n";
        return 1;
    }

    for (int count : {1000, 10000, 100000}) {
        QStringList items;
        items.reserve(count);
        for (int i = 0; i < count; ++i)
            items.append(QString("file-%1.bin/:/%2").arg(i).arg(qint64(i) * 4096));

        QElapsedTimer timer;
        timer.start();
        node->readItems(items);
        const qint64 storeMs = timer.restart();

        QStringList infos, shared, available;
        node->getInformation(infos, shared, available);
        const qint64 listMs = timer.restart();

        window.findChild<QListWidget*>("nodeList")->setCurrentRow(0);
        window.log("bench", "refresh", UPDATE, NONE);
        const qint64 viewMs = timer.elapsed();

        timer.restart();
        OfferedFiles before = OfferedFiles::parse(items);
        const qint64 readMs = timer.restart();
        OfferedFiles again = OfferedFiles::parse(items);
        timer.restart();
        again.merge(before.catalogue);
        const qint64 mergeMs = timer.elapsed();
        qDeleteAll(again.catalogue);
        qDeleteAll(again.displaced);

        out << "items " << count << ": store " << storeMs << " ms, list " << listMs << " ms, view "
            << viewMs << " ms (" << available.size() << " offered); read " << readMs
            << " ms, merged with the same list before " << mergeMs << " ms\n";
        out.flush();
    }
    return 0;
}
