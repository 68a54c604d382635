// Prints Qt's view of the machine: application folder, application name, home folder.
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << QCoreApplication::applicationDirPath() << '\n'
        << QCoreApplication::applicationName() << '\n'
        << QDir::homePath() << '\n';
    return 0;
}
