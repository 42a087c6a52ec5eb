// The main window's form as it comes up: its objects, texts and start states,
// its layouts, and the order in which the widgets take the focus.

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

#include "MainWindow.h"

namespace {

// Everything the form creates, in the order it creates it.
const QStringList FormWidgets = {
    "centralWidget", "label_3", "nodeList", "label", "localList", "label_2", "remoteList",
    "btStart", "btStop", "btLoad", "btDir", "btPing", "btShare", "btDown", "btCheck", "btClear",
    "logList", "cbNDSv", "cbNMan", "cbNode", "menuBar", "mainToolBar", "toolBar",
};

// Global because a Qt message handler is a plain function pointer and gets no context argument.
// slotsConnectWithoutWarnings clears it before use and reads it once its handler is out again.
QStringList g_warnings;

// While installed it takes the place of Qt's own output, so messages of the other types are
// dropped rather than printed.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Both levels count, so a message Qt raises as critical fails the test just as a plain warning
    // does.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings.append(message);
}

// Name of a layout entry as the form's tables list it; spacers have no object name.
QString entryName(QLayoutItem* item)
{
    // Each of these accessors gives null for an item of another kind, so the first that is not
    // null decides the name.
    if (item->widget())
        return item->widget()->objectName();
    if (item->layout())
        return item->layout()->objectName();
    if (item->spacerItem())
        return "spacer";
    // Matches no name in the tables, so an item of an unforeseen kind shows up in the list
    // comparison.
    return "?";
}

} // namespace

// Qt Test runs each slot once, or once per row where a slot of the same name ending in _data fills
// a table. init and cleanup run around every such row, so each check sees a window just built and
// no state passes from one to the next.
class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void objects_data();
    void objects();
    void texts_data();
    void texts();
    void startState_data();
    void startState();
    void window();
    void focusChain();
    void tabOrder();
    void layouts_data();
    void layouts();
    void gridCells();
    void spacers_data();
    void spacers();
    void captions_data();
    void captions();
    void lists_data();
    void lists();
    void nodeListSizePolicy();
    void menuBar();
    void toolBars();
    void arrangementOnScreen();
    void fitsTheScreen();
    void slotsConnectWithoutWarnings();

private:
    // The form's size, cut to the screen where it does not fit (the test
    // platform's screen is 800 x 600, smaller than the form).
    static QSize startSize()
    {
        // boundedTo cuts width and height separately: on 800 x 600 the result is 800 x 600, on a
        // screen with 1920 x 700 available it would be 863 x 700. It needs the application object,
        // so it is a function and not a constant.
        return QSize(863, 721).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
    }

    // The default type serves texts(), which reads properties by name and needs no widget class.
    // The search goes through all descendants, not the window itself, and gives null when the name
    // or the type does not match.
    template <typename T = QObject>
    T* child(const QString& name) const
    {
        return w->findChild<T*>(name);
    }

    // Stands in for the user's home for the whole run. Declared before the window, so it is
    // destroyed after it, and the directory is removed with its contents only then.
    QTemporaryDir home;
    // Empty except between init and cleanup.
    std::unique_ptr<MainWindow> w;
};

// Runs once, ahead of the first window, so a MainWindow that looks up HOME finds the temporary
// directory and not the settings of whoever runs the tests. A failed check here stops the tests
// from running.
void tst_Form::initTestCase()
{
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    qputenv("HOME", home.path().toLocal8Bit());
}

void tst_Form::init()
{
    // No parent, so the pointer is the only owner.
    w.reset(new MainWindow(nullptr));
}

void tst_Form::cleanup()
{
    // The window goes before the next one is built; otherwise two would exist for a moment and
    // could compete for activation and focus.
    w.reset();
}

void tst_Form::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // The QObject parent: widgets hang off the central widget, nested layouts
    // off the layout that holds them.
    QTest::addColumn<QString>("parentName");

    // The object's name doubles as the row's tag, so a failure names the object at once. That also
    // requires the names to be unique in the table.
    const struct {
        const char* name;
        const char* className;
        const char* parent;
    } rows[] = {
        {"centralWidget", "QWidget", "MainWindow"},
        {"gridLayout", "QGridLayout", "centralWidget"},
        {"verticalLayout_7", "QVBoxLayout", "gridLayout"},
        {"horizontalLayout_2", "QHBoxLayout", "verticalLayout_7"},
        {"verticalLayout_6", "QVBoxLayout", "horizontalLayout_2"},
        {"label_3", "QLabel", "centralWidget"},
        {"nodeList", "QListWidget", "centralWidget"},
        {"verticalLayout_5", "QVBoxLayout", "horizontalLayout_2"},
        {"label", "QLabel", "centralWidget"},
        {"localList", "QListWidget", "centralWidget"},
        {"verticalLayout_4", "QVBoxLayout", "horizontalLayout_2"},
        {"label_2", "QLabel", "centralWidget"},
        {"remoteList", "QListWidget", "centralWidget"},
        {"horizontalLayout_3", "QHBoxLayout", "gridLayout"},
        {"verticalLayout", "QVBoxLayout", "horizontalLayout_3"},
        {"btStart", "QPushButton", "centralWidget"},
        {"btStop", "QPushButton", "centralWidget"},
        {"btLoad", "QPushButton", "centralWidget"},
        {"btDir", "QPushButton", "centralWidget"},
        {"btPing", "QPushButton", "centralWidget"},
        {"btShare", "QPushButton", "centralWidget"},
        {"btDown", "QPushButton", "centralWidget"},
        {"btCheck", "QPushButton", "centralWidget"},
        {"btClear", "QPushButton", "centralWidget"},
        {"verticalLayout_2", "QVBoxLayout", "horizontalLayout_3"},
        {"logList", "QListWidget", "centralWidget"},
        {"horizontalLayout", "QHBoxLayout", "verticalLayout_2"},
        {"cbNDSv", "QCheckBox", "centralWidget"},
        {"cbNMan", "QCheckBox", "centralWidget"},
        {"cbNode", "QCheckBox", "centralWidget"},
        {"menuBar", "QMenuBar", "MainWindow"},
        {"mainToolBar", "QToolBar", "MainWindow"},
        {"toolBar", "QToolBar", "MainWindow"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.name << row.className << row.parent;
}

// Looks the object up as a plain QObject, so that one check covers widgets and layouts alike.
void tst_Form::objects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    // findChildren rather than findChild: the latter would stop at the first match and hide a
    // second object with the same name.
    const QList<QObject*> found = w->findChildren<QObject*>(name);
    QVERIFY2(found.size() == 1, qPrintable(QString("%1 objects named %2").arg(found.size()).arg(name)));
    QObject* object = found.first();
    // The class name comes from the object's own meta-object, so a subclass with Q_OBJECT put in
    // place of the listed class fails, although a cast would accept it.
    QCOMPARE(QString(object->metaObject()->className()), className);
    QVERIFY2(object->parent(), qPrintable(name + " has no parent"));
    QCOMPARE(object->parent()->objectName(), parentName);
}

void tst_Form::texts_data()
{
    QTest::addColumn<QString>("name");
    // The property is a column of its own, so captions, button texts and window titles go through
    // the same check.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "MainWindow" << "windowTitle" << "Kestrelia";
    QTest::newRow("label_3") << "label_3" << "text" << "Nodes";
    QTest::newRow("label") << "label" << "text" << "Shared by me";
    QTest::newRow("label_2") << "label_2" << "text" << "Shared with me";
    QTest::newRow("btStart") << "btStart" << "text" << "Start";
    QTest::newRow("btStop") << "btStop" << "text" << "Stop";
    QTest::newRow("btLoad") << "btLoad" << "text" << "Load config";
    QTest::newRow("btDir") << "btDir" << "text" << "Set target directory";
    QTest::newRow("btPing") << "btPing" << "text" << "Ping Node";
    QTest::newRow("btShare") << "btShare" << "text" << "Share files";
    QTest::newRow("btDown") << "btDown" << "text" << "Download files";
    QTest::newRow("btCheck") << "btCheck" << "text" << "Checksum";
    QTest::newRow("btClear") << "btClear" << "text" << "Clear log";
    QTest::newRow("cbNDSv") << "cbNDSv" << "text" << "Network Discovery";
    QTest::newRow("cbNMan") << "cbNMan" << "text" << "Node Manager";
    QTest::newRow("cbNode") << "cbNode" << "text" << "Nodes";
    QTest::newRow("toolBar title") << "toolBar" << "windowTitle" << "toolBar";
    QTest::newRow("mainToolBar title") << "mainToolBar" << "windowTitle" << "";
}

void tst_Form::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QString, text);

    // findChild does not return the object it is called on, so the window itself has to be picked
    // by hand.
    QObject* object = name == "MainWindow" ? w.get() : child(name);
    QVERIFY2(object, qPrintable("no object " + name));
    // property() wants a C string; the temporary that qPrintable makes lives until the end of the
    // statement, which is long enough here.
    QCOMPARE(object->property(qPrintable(property)).toString(), text);
}

void tst_Form::startState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("btStart") << "btStart" << true;
    QTest::newRow("btStop") << "btStop" << true;
    QTest::newRow("btClear") << "btClear" << true;
    // These six rows are the reason tabOrder expects only three of the nine buttons to take the
    // focus.
    QTest::newRow("btLoad") << "btLoad" << false;
    QTest::newRow("btDir") << "btDir" << false;
    QTest::newRow("btPing") << "btPing" << false;
    QTest::newRow("btShare") << "btShare" << false;
    QTest::newRow("btDown") << "btDown" << false;
    QTest::newRow("btCheck") << "btCheck" << false;
    QTest::newRow("cbNDSv") << "cbNDSv" << true;
    QTest::newRow("cbNMan") << "cbNMan" << true;
    QTest::newRow("cbNode") << "cbNode" << true;
    QTest::newRow("nodeList") << "nodeList" << true;
    QTest::newRow("localList") << "localList" << true;
    QTest::newRow("remoteList") << "remoteList" << true;
    QTest::newRow("logList") << "logList" << true;
}

void tst_Form::startState()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);

    QWidget* widget = child<QWidget>(name);
    QVERIFY2(widget, qPrintable("no widget " + name));
    // isEnabled() is also false when a parent is disabled, so the rows that expect true cover the
    // central widget as well.
    QCOMPARE(widget->isEnabled(), enabled);
    // The filter boxes start ticked, so every component's lines show at first.
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        QVERIFY2(box->isChecked(), qPrintable(name + " is not ticked at start"));
}

// Looks at the window as the constructor leaves it, before any show().
void tst_Form::window()
{
    QCOMPARE(w->objectName(), QString("MainWindow"));
    QCOMPARE(w->size(), startSize());
    QCOMPARE(w->windowTitle(), QString("Kestrelia"));
    // Compares pointers: the window must use this very object, not merely contain one with the
    // right name.
    QCOMPARE(w->centralWidget(), child<QWidget>("centralWidget"));
    QCOMPARE(w->centralWidget()->layout(), child<QLayout>("gridLayout"));
    // statusBar() would create one, so look for the object instead.
    QVERIFY2(!w->findChild<QStatusBar*>(), "the window has a status bar");
    // The lists start empty and no progress bar exists before a node is shown.
    for (const char* list : {"nodeList", "localList", "remoteList", "logList"})
        QCOMPARE(child<QListWidget>(list)->count(), 0);
    QVERIFY(!w->findChild<QProgressBar*>());
}

void tst_Form::focusChain()
{
    // The focus chain follows the order of creation; keep only the form's own
    // widgets (scroll areas and tool bars add unnamed helpers of their own).
    QStringList chain;
    // The chain is a ring through all widgets of the window, so the walk starts just after the
    // window and is over when it comes back to it.
    QWidget* widget = w->nextInFocusChain();
    // The guard ends the loop after 1000 steps should the ring never lead back to the window; the
    // comparison below then judges what was gathered.
    for (int guard = 0; widget != w.get() && guard < 1000; ++guard) {
        if (FormWidgets.contains(widget->objectName()))
            chain.append(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    // Compares whole lists, so a widget missing from the chain fails as well as one out of place.
    QCOMPARE(chain, FormWidgets);
}

void tst_Form::tabOrder()
{
    // With only Start, Stop and Clear log enabled, Tab walks the lists, those
    // three buttons, the log and the boxes, and comes round to the start again.
    w->show();
    // Keyboard focus exists only in the active window; without this and the wait, focusWidget()
    // could be null and the key presses would have no target.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    auto* nodeList = child<QWidget>("nodeList");
    // A fixed starting point, so that the first Tab has a known result whatever had the focus when
    // the window came up.
    nodeList->setFocus(Qt::TabFocusReason);
    // Polls, because the focus may settle only after further events have been handled.
    QTRY_COMPARE(QApplication::focusWidget(), nodeList);

    // nodeList stands last because the walk starts on it: ten presses visit the nine others and
    // then return. The disabled buttons are passed over.
    const QStringList expected = {"localList", "remoteList", "btStart", "btStop", "btClear",
                                  "logList", "cbNDSv", "cbNMan", "cbNode", "nodeList"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // Sent to whichever widget has the focus now, so each press goes on from where the last
        // one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // Keeps the list in step with the presses when nothing has the focus, so the comparison
        // shows at which press it was lost.
        visited.append(focus ? focus->objectName() : QString("(none)"));
    }
    QCOMPARE(visited, expected);
}

void tst_Form::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("margin");

    // Only the outermost layout sits directly on a widget, so it alone has a margin, 11 pixels;
    // the nested ones add none of their own.
    QTest::newRow("gridLayout") << "gridLayout" << QStringList{"verticalLayout_7", "horizontalLayout_3"} << 11;
    QTest::newRow("verticalLayout_7") << "verticalLayout_7" << QStringList{"horizontalLayout_2"} << 0;
    QTest::newRow("horizontalLayout_2")
        << "horizontalLayout_2" << QStringList{"verticalLayout_6", "verticalLayout_5", "verticalLayout_4"} << 0;
    QTest::newRow("verticalLayout_6") << "verticalLayout_6" << QStringList{"label_3", "nodeList"} << 0;
    QTest::newRow("verticalLayout_5") << "verticalLayout_5" << QStringList{"label", "localList"} << 0;
    QTest::newRow("verticalLayout_4") << "verticalLayout_4" << QStringList{"label_2", "remoteList"} << 0;
    QTest::newRow("horizontalLayout_3")
        << "horizontalLayout_3" << QStringList{"verticalLayout", "verticalLayout_2"} << 0;
    // The spacer between Checksum and Clear log takes the spare height and so pushes Clear log to
    // the foot of the column.
    QTest::newRow("verticalLayout") << "verticalLayout"
                                    << QStringList{"btStart", "btStop", "btLoad", "btDir", "btPing", "btShare",
                                                   "btDown", "btCheck", "spacer", "btClear"}
                                    << 0;
    QTest::newRow("verticalLayout_2") << "verticalLayout_2" << QStringList{"logList", "horizontalLayout"} << 0;
    QTest::newRow("horizontalLayout")
        << "horizontalLayout" << QStringList{"cbNDSv", "cbNMan", "cbNode", "spacer"} << 0;
}

void tst_Form::layouts()
{
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    QFETCH(int, margin);

    auto* layout = child<QLayout>(name);
    QVERIFY2(layout, qPrintable("no layout " + name));

    QStringList actual;
    // Entries come in the order they were added. For the grid this says nothing about the cells,
    // which gridCells checks.
    for (int i = 0; i < layout->count(); ++i)
        actual.append(entryName(layout->itemAt(i)));
    QCOMPARE(actual, entries);

    // For the grid, spacing() gives a value only when the horizontal and vertical spacings are
    // equal and -1 otherwise, so 6 covers both directions.
    QCOMPARE(layout->spacing(), 6);
    // Nested layouts keep the default, which for a layout inside a layout is none.
    QCOMPARE(layout->contentsMargins(), QMargins(margin, margin, margin, margin));

    for (int i = 0; i < layout->count(); ++i) {
        // No alignment means the entry fills the room its layout gives it instead of shrinking to
        // its size hint.
        QVERIFY2(layout->itemAt(i)->alignment() == Qt::Alignment(),
                 qPrintable(QString("entry %1 of %2 has an alignment").arg(i).arg(name)));
        // The cast is null for the grid, which has stretches by row and column and not by entry,
        // so this check is for the box layouts.
        if (auto* box = qobject_cast<QBoxLayout*>(layout))
            QVERIFY2(box->stretch(i) == 0, qPrintable(QString("entry %1 of %2 has a stretch").arg(i).arg(name)));
    }
}

void tst_Form::gridCells()
{
    auto* grid = child<QGridLayout>("gridLayout");
    QVERIFY(grid);
    // Just two blocks, so rows 1 to 3 and columns 0 to 3 hold nothing; arrangementOnScreen shows
    // that the blocks still begin right at the margin.
    QCOMPARE(grid->count(), 2);

    const struct {
        const char* layout;
        int row;
    } cells[] = {{"verticalLayout_7", 0}, {"horizontalLayout_3", 4}};
    for (const auto& cell : cells) {
        QLayout* expected = child<QLayout>(cell.layout);
        // indexOf gives -1 for a layout that is not in the grid, so it is checked before the
        // position is asked for.
        const int index = grid->indexOf(expected);
        QVERIFY2(index >= 0, qPrintable(QString(cell.layout) + " is not in the grid"));
        // Start values that no real cell can have, so a position left unset cannot pass for a
        // right one.
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, cell.row);
        QCOMPARE(column, 4);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
    }
}

void tst_Form::spacers_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("sizeHint");
    // The policies travel as int, a type test columns take as it is, with no metatype to declare
    // for the enum.
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");

    // Index 8 because eight buttons, 0 to 7, come before the spacer. It must be kept in step with
    // the list in layouts_data.
    QTest::newRow("verticalSpacer") << "verticalLayout" << 8 << QSize(20, 40) << int(QSizePolicy::Minimum)
                                    << int(QSizePolicy::Expanding);
    // Index 3, after the three filter boxes; the two hints mirror each other, 40 along the
    // direction that expands and 20 across it.
    QTest::newRow("horizontalSpacer") << "horizontalLayout" << 3 << QSize(40, 20) << int(QSizePolicy::Expanding)
                                      << int(QSizePolicy::Minimum);
}

void tst_Form::spacers()
{
    QFETCH(QString, layout);
    QFETCH(int, index);
    QFETCH(QSize, sizeHint);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    auto* box = child<QLayout>(layout);
    QVERIFY(box);
    // itemAt gives null past the end, and spacerItem gives null for a widget or a layout; either
    // way the check below reports it.
    QSpacerItem* spacer = box->itemAt(index) ? box->itemAt(index)->spacerItem() : nullptr;
    QVERIFY2(spacer, qPrintable(QString("no spacer at %1 of %2").arg(index).arg(layout)));
    QCOMPARE(spacer->sizeHint(), sizeHint);
    QCOMPARE(int(spacer->sizePolicy().horizontalPolicy()), horizontal);
    QCOMPARE(int(spacer->sizePolicy().verticalPolicy()), vertical);
}

void tst_Form::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("label_3") << "label_3";
    QTest::newRow("label") << "label";
    QTest::newRow("label_2") << "label_2";
}

void tst_Form::captions()
{
    QFETCH(QString, name);
    auto* label = child<QLabel>(name);
    QVERIFY(label);
    // Centred both ways. A QLabel is left-aligned by default, so this holds only if the form sets
    // it.
    QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignCenter));
}

void tst_Form::lists_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("nodeList") << "nodeList";
    QTest::newRow("localList") << "localList";
    QTest::newRow("remoteList") << "remoteList";
    QTest::newRow("logList") << "logList";
}

void tst_Form::lists()
{
    QFETCH(QString, name);
    auto* list = child<QListWidget>(name);
    QVERIFY(list);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    // Unsorted, so rows stay where they are inserted.
    QVERIFY(!list->isSortingEnabled());
}

void tst_Form::nodeListSizePolicy()
{
    auto* nodeList = child<QListWidget>("nodeList");
    QVERIFY(nodeList);
    const QSizePolicy policy = nodeList->sizePolicy();
    // Preferred across, where a list widget is Expanding by default, so spare width goes to the
    // two file lists rather than to the nodes.
    QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);
    // Compared with a fresh list widget instead of a fixed value, so the test follows the
    // toolkit's default.
    QCOMPARE(policy.hasHeightForWidth(), QListWidget().sizePolicy().hasHeightForWidth());
    // The two file lists keep the list widget's own policy.
    QCOMPARE(child<QListWidget>("localList")->sizePolicy(), QListWidget().sizePolicy());
}

void tst_Form::menuBar()
{
    auto* bar = child<QMenuBar>("menuBar");
    QVERIFY(bar);
    // menuWidget() only looks, whereas the window's own menuBar() would create a bar if there were
    // none.
    QCOMPARE(w->menuWidget(), bar);
    // The geometry as the form sets it; the window's layout adjusts it once shown.
    QCOMPARE(bar->geometry(), QRect(0, 0, 863, 20));
    QVERIFY2(bar->actions().isEmpty(), "the menu bar has menus");
}

void tst_Form::toolBars()
{
    // Direct children come in the order they were created, which the name comparison and the
    // positions below rely on.
    const QList<QToolBar*> bars = w->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList names;
    for (QToolBar* bar : bars)
        names.append(bar->objectName());
    QCOMPARE(names, QStringList({"mainToolBar", "toolBar"}));

    for (QToolBar* bar : bars) {
        QCOMPARE(w->toolBarArea(bar), Qt::TopToolBarArea);
        // A break before either bar would put it on a line of its own.
        QVERIFY2(!w->toolBarBreak(bar), qPrintable(bar->objectName() + " starts a new tool bar line"));
        QVERIFY2(bar->actions().isEmpty(), qPrintable(bar->objectName() + " has actions"));
    }

    // Both share the top line, mainToolBar first.
    w->show();
    // The bars get their real positions only when the window is laid out, so x and y are compared
    // after it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(bars.at(0)->y(), bars.at(1)->y());
    QVERIFY2(bars.at(0)->x() < bars.at(1)->x(), "toolBar is not after mainToolBar");
}

void tst_Form::arrangementOnScreen()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The size must survive being shown: a minimum size larger than the screen would make the
    // window grow here.
    QCOMPARE(w->size(), startSize());

    // All the named widgets are children of the central widget, so their geometries share one
    // coordinate system with each other and with the layouts, and can be compared without mapping.
    // A missing widget gives an empty rectangle.
    auto geometryOf = [this](const char* name) {
        QWidget* widget = child<QWidget>(name);
        return widget ? widget->geometry() : QRect();
    };
    const QRect upper = child<QLayout>("verticalLayout_7")->geometry();
    const QRect lower = child<QLayout>("horizontalLayout_3")->geometry();
    const QRect central = w->centralWidget()->rect();

    // The upper block above the lower one, both across the full width inside the margins.
    QVERIFY2(upper.bottom() < lower.top(), "the lists are not above the buttons and the log");
    QCOMPARE(upper.left(), central.left() + 11);
    // right() is the last pixel inside, left + width - 1. With a central widget 800 wide,
    // central.right() is 799 and the blocks run from 11 to 788.
    QCOMPARE(upper.right(), central.right() - 11);
    QCOMPARE(lower.left(), central.left() + 11);
    QCOMPARE(lower.right(), central.right() - 11);

    // The three captioned lists side by side, each under its caption.
    const char* columns[][2] = {{"label_3", "nodeList"}, {"label", "localList"}, {"label_2", "remoteList"}};
    for (int i = 0; i < 3; ++i) {
        const QRect caption = geometryOf(columns[i][0]);
        const QRect list = geometryOf(columns[i][1]);
        QVERIFY2(caption.bottom() < list.top(), columns[i][0]);
        // The lists must also start level with each other; the first pass compares nodeList with
        // itself.
        QCOMPARE(list.top(), geometryOf("nodeList").top());
        if (i > 0)
            QVERIFY2(geometryOf(columns[i - 1][1]).right() < list.left(), columns[i][1]);
    }

    // The button column left of the log; the filter boxes under the log, on its left.
    QVERIFY(geometryOf("btStart").right() < geometryOf("logList").left());
    QVERIFY(geometryOf("btStart").top() < geometryOf("btClear").top());
    QVERIFY(geometryOf("logList").bottom() < geometryOf("cbNDSv").top());
    QCOMPARE(geometryOf("cbNDSv").left(), geometryOf("logList").left());
    QVERIFY(geometryOf("cbNDSv").right() < geometryOf("cbNMan").left());
    QVERIFY(geometryOf("cbNMan").right() < geometryOf("cbNode").left());
    // The spacer takes the rest of the row, so the boxes keep to the left.
    const QRect rest = child<QLayout>("horizontalLayout")->itemAt(3)->geometry();
    QVERIFY2(geometryOf("cbNode").right() < rest.left() && rest.width() > 0,
             "the filter boxes are not pushed to the left");
    // The filter row and the log are stacked in the same vertical layout, so both end at the same
    // right edge.
    QCOMPARE(rest.right(), geometryOf("logList").right());
}

void tst_Form::fitsTheScreen()
{
    // The test platform's screen is smaller than the form in both directions:
    // every command and filter must still be on it.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // A precondition: on a larger screen the form would fit uncut and the checks below would prove
    // little. The run therefore depends on a platform with a small screen.
    QVERIFY2(available.width() < 863 && available.height() < 721, "the screen is not smaller than the form");
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    // The top left corner is taken with the frame, so a title bar above the screen fails too; the
    // size is compared without it.
    QVERIFY2(available.contains(w->frameGeometry().topLeft())
                 && w->size().width() <= available.width() && w->size().height() <= available.height(),
             qPrintable(QString("the window takes %1 x %2 of a screen of %3 x %4")
                            .arg(w->width()).arg(w->height()).arg(available.width()).arg(available.height())));
    QList<QWidget*> controls;
    for (QWidget* button : w->findChildren<QPushButton*>())
        controls << button;
    for (QWidget* box : w->findChildren<QCheckBox*>())
        controls << box;
    // Nine buttons and three boxes. The count keeps the loop from passing on too few controls, and
    // must change when the form gains or loses one.
    QCOMPARE(controls.size(), 12);
    // qAsConst keeps the range loop from detaching, that is copying, the list.
    for (QWidget* control : qAsConst(controls)) {
        // Two conditions, as a control can be within the screen and yet lie outside its window:
        // the whole control in global coordinates, then its top left corner in the window's own.
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        QVERIFY2(available.contains(onScreen) && w->rect().contains(control->mapTo(w.get(), QPoint(0, 0))),
                 qPrintable(control->objectName() + " is off screen"));
    }
}

void tst_Form::slotsConnectWithoutWarnings()
{
    // A slot whose name matches no widget, or a widget renamed under its slot,
    // shows up only as a warning from the by-name connection.
    g_warnings.clear();
    // The fixture's window was built in init, before this handler was in place, so a second window
    // is needed to hear what the constructor reports.
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        // The inner block destroys the window while the handler is still installed, so warnings
        // from its destruction count too.
        MainWindow window(nullptr);
    }
    // Put back before the check, because a failing QVERIFY2 returns at once and would leave the
    // handler in place, swallowing later output.
    qInstallMessageHandler(previous);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

// Creates the QApplication that widgets need before any of them is built, then runs the test
// slots.
QTEST_MAIN(tst_Form)
#include "tst_Form.moc"
