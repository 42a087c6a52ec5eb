// Prints how fast the checksum worker hashes one file: its digest, the seconds
// from starting the worker to its result, and the throughput in MiB/s.
// Usage: bench_checksum FILE
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

#include "MQFileInfo.h"
#include "TChecksum.h"

namespace {
constexpr double BytesPerMiB = 1024.0 * 1024.0;
constexpr double NsPerSecond = 1e9;
constexpr int SecondsDecimals = 3;
constexpr int RateDecimals = 1;
constexpr int UsageExit = 2;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: bench_checksum FILE\n";
        return UsageExit;
    }

    MQFileInfo record(args.at(1));
    const qint64 bytes = record.size();
    TChecksum worker(&record, nullptr, nullptr, nullptr, QString());
    QString sum;
    // Direct: nothing here runs an event loop to take queued signals.
    QObject::connect(
        &worker, &Thread::crc, &worker,
        [&sum](const QString&, const QString& digest, const QString&) { sum = digest; },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &Thread::log, &worker,
        [&err](const QString& orig, const QString& msg, int, int) { err << orig << ": " << msg << "\n"; },
        Qt::DirectConnection);

    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    const double seconds = double(timer.nsecsElapsed()) / NsPerSecond;
    err.flush();
    if (sum.isEmpty())
        return EXIT_FAILURE;

    out << "digest " << sum << "\n"
        << "bytes " << bytes << "\n"
        << "seconds " << QString::number(seconds, 'f', SecondsDecimals) << "\n"
        << "MiB/s " << QString::number(double(bytes) / BytesPerMiB / seconds, 'f', RateDecimals) << "\n";
    return EXIT_SUCCESS;
}
