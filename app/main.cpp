#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fputs("Orvo: the settings model is in place; the application shell is not built yet.\n", stdout);
    return 0;
}
