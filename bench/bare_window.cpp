// The floor of the start-up benchmark: a Qt Widgets program that shows one window of the main
// window's size with a line of text, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varrow"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Varrow")));
    window.resize(1040, 720);
    window.show();
    return QApplication::exec();
}
