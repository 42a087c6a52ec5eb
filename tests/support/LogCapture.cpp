/*
 * Turns the rows of the window's log list into time, origin and message, so that tests can search,
 * count and wait for what was logged. The searches build on one another: lines() reads the rows,
 * entries() parses them, messages() keeps the text alone, and has(), count() and containing() look
 * through that. Nothing is cached, so a repeated call reads the list afresh, which is how the wait
 * functions notice new rows while they run the event loop.
 */
#include "LogCapture.h"

#include <QDeadlineTimer>
#include <QListWidget>
#include <QTest>

#include "MainWindow.h"

namespace {
// "hh:mm:ss.zzz" followed by " : ".
constexpr int TimeLength = 12;
const QString FieldGap = QStringLiteral(" : ");
}

LogCapture::LogCapture(MainWindow* window)
    : logList(window ? window->findChild<QListWidget*>("logList") : nullptr)
{
    Q_ASSERT_X(logList, "LogCapture", "the window has no QListWidget named logList");
}

QListWidget* LogCapture::list() const
{
    return logList;
}

int LogCapture::mark() const
{
    return logList->count();
}

QStringList LogCapture::lines(int from) const
{
    QStringList result;
    // A negative from counts as 0, and one past the last row gives an empty list.
    for (int row = qMax(from, 0); row < logList->count(); ++row)
        result.append(logList->item(row)->text());
    return result;
}

LogCapture::Entry LogCapture::parse(const QString& line)
{
    Entry entry;
    entry.time = line.left(TimeLength);
    // The origin starts at 12 + 3 = 15. In "12:34:56.789 : node : hi" the next gap is found at 19,
    // so the origin is "node" and the message, from 22 on, is "hi". Later gaps stay in the
    // message.
    const int originStart = TimeLength + FieldGap.size();
    const int originEnd = line.indexOf(FieldGap, originStart);
    // A line without both gaps becomes the message whole, with no origin; time still gets its
    // first 12 characters.
    if (line.mid(TimeLength, FieldGap.size()) != FieldGap || originEnd < 0) {
        entry.message = line;
        return entry;
    }
    entry.origin = line.mid(originStart, originEnd - originStart);
    entry.message = line.mid(originEnd + FieldGap.size());
    return entry;
}

QList<LogCapture::Entry> LogCapture::entries(int from) const
{
    QList<Entry> result;
    for (const QString& line : lines(from))
        result.append(parse(line));
    return result;
}

QStringList LogCapture::messages(int from) const
{
    QStringList result;
    for (const Entry& entry : entries(from))
        result.append(entry.message);
    return result;
}

QStringList LogCapture::messagesFrom(const QString& origin, int from) const
{
    QStringList result;
    for (const Entry& entry : entries(from)) {
        if (entry.origin == origin)
            result.append(entry.message);
    }
    return result;
}

int LogCapture::count(const QString& message, int from) const
{
    return messages(from).count(message);
}

bool LogCapture::has(const QString& message, int from) const
{
    return messages(from).contains(message);
}

QStringList LogCapture::containing(const QString& needle, int from) const
{
    QStringList result;
    for (const QString& message : messages(from)) {
        if (message.contains(needle))
            result.append(message);
    }
    return result;
}

bool LogCapture::waitFor(const QString& message, int timeoutMs, int from) const
{
    return waitUntil([&] { return has(message, from); }, timeoutMs);
}

bool LogCapture::waitForContaining(const QString& needle, int timeoutMs, int from) const
{
    return waitUntil([&] { return !containing(needle, from).isEmpty(); }, timeoutMs);
}

QString LogCapture::dump(int from) const
{
    QStringList shown;
    for (const QString& line : lines(from))
        shown.append("    " + QString(line).replace('\t', "\\t"));
    return "log:\n" + shown.join('\n');
}

bool LogCapture::inOrder(const QStringList& messages, const QStringList& wanted)
{
    int next = 0;
    for (const QString& message : messages) {
        // One message satisfies at most one wanted entry, so wanting "a" twice takes two such
        // messages. An empty wanted list is in order at once.
        if (next < wanted.size() && message == wanted.at(next))
            ++next;
    }
    return next == wanted.size();
}

bool LogCapture::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        // qWait also delivers deferred deletes, which node removal relies on.
        QTest::qWait(5);
    }
    return true;
}
