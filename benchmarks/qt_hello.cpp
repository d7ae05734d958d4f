// The floor of a Qt program's start-up: a core application that prints one line and ends. What
// benchmarks/start_up.py measures the program's own start-ups against.

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    std::puts("hello");
    return 0;
}
