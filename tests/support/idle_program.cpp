// A program that does nothing until it is ended: copied under another name (vrserver.exe),
// it stands for a process that tests start and end.
#include <unistd.h>

int main() {
    for (;;) pause();
}
