/*
 * Requests huge pages for a 4 MiB buffer, then prints the process's AnonHuge counters.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
int main() {
    size_t n = 4 << 20;
    char* p = (char*)std::aligned_alloc(2 << 20, n);
    int r = madvise(p, n, MADV_HUGEPAGE);
    // The first write faults pages in, so madvise must come before it.
    std::memset(p, 1, n);
    std::printf("madvise %d %p\n", r, p);
    char cmd[100]; std::snprintf(cmd, 100, "grep AnonHuge /proc/%d/smaps_rollup", getpid()); std::system(cmd);
}
