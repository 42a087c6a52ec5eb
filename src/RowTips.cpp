/*
 * Builds the tip texts for a node and for an offered file from the values the caller passes in.
 */
#include "RowTips.h"

#include <QStringList>

#include "Messages.h"
#include "TransferTip.h"

QString RowTips::node(const QString& hostName, const QString& targetDir, int downloads, int uploads,
                      double bytesPerSecond)
{
    QStringList parts{hostName, "files go to " + targetDir};
    if (downloads == 0 && uploads == 0) {
        parts << "nothing moves";
    } else {
        if (downloads > 0)
            parts << count(downloads, "download");
        if (uploads > 0)
            parts << count(uploads, "upload");
        // A negative rate adds no part at all; 2 downloads and 1 upload at rate 0 end in "2
        // downloads, 1 upload, stalled".
        if (bytesPerSecond == 0)
            parts << "stalled";
        else if (bytesPerSecond > 0)
            parts << TransferTip::rateText(bytesPerSecond);
    }
    return parts.join(", ");
}

QString RowTips::offered(const QString& item, const QString& receivedPath)
{
    const QStringList parts = itemFields(item);
    const QString where = receivedPath.isEmpty() ? "not downloaded here" : "arrived as " + receivedPath;
    // A missing field reads as an empty string, and a size that does not parse counts as 0, as
    // does a negative one.
    return parts.value(0) + ": " + TransferTip::sizeText(qMax<qint64>(0, parts.value(1).toLongLong())) + ", "
        + where;
}

QString RowTips::count(int number, const QString& what)
{
    return QString::number(number) + " " + what + (number == 1 ? "" : "s");
}
