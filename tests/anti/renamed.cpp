// Gives itself another short name (prctl PR_SET_NAME, as any program may), says "renamed",
// and waits until it is killed.

#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2 || prctl(PR_SET_NAME, argv[1], 0, 0, 0) != 0) {
        return 2;
    }
    std::puts("renamed");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
