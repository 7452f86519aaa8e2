// Attaches to a running process as a debugger would (PTRACE_SEIZE, which leaves it running),
// says "attached", and passes on every signal the process gets until it ends or this
// program is killed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/ptrace.h>
#include <sys/wait.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <pid>\n", argv[0]);
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        std::perror("PTRACE_SEIZE");
        return 1;
    }
    std::puts("attached");
    std::fflush(stdout);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, __WALL) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            return 0;
        }
        if (WIFSTOPPED(status)) {
            // A stop of the tracing itself carries no signal to pass on.
            const bool traceStop = (status >> 16) == PTRACE_EVENT_STOP;
            ptrace(PTRACE_CONT, pid, nullptr, traceStop ? 0 : WSTOPSIG(status));
        }
    }
}
