#pragma once

#include <QString>

// The tooltips of rows that tell more than their text: a peer of the node
// list, and a file offered by a peer that is not moving. Built from plain
// values, whoever keeps them.
class RowTips
{
public:
    // "bob-laptop, files go to /home/alice/Downloads, 1 download, 412 MB/s";
    // "..., nothing moves" with no transfer. bytesPerSecond is the sum of the
    // moving transfers' rates, negative while none is known.
    static QString node(const QString& hostName, const QString& targetDir, int downloads, int uploads,
                        double bytesPerSecond);
    // item is the row's text, "name/:/size"; receivedPath the copy received
    // in this run, or empty: "report.pdf: 1.0 MiB, not downloaded here" or
    // "report.pdf: 1.0 MiB, arrived as /home/alice/Downloads/report.pdf".
    static QString offered(const QString& item, const QString& receivedPath);

private:
    // "1 download", "2 uploads".
    static QString count(int number, const QString& what);
};
