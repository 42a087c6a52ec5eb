/*
 * Runs the window in an inner scope, so it is destroyed before the QApplication.
 */
#include <QApplication>

#include "MainWindow.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int code = 0;
    {
        MainWindow window(nullptr);
        window.show();
        code = app.exec();
    }
    return code;
}
