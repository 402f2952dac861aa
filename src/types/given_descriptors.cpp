#include "types/given_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace velkor::types {

namespace {

// Filled once at entry, before any other code of the program runs, and only
// read after that: plain data, which no constructor of the program touches.
constinit bool g_standard_given[3] = {false, false, false};
constinit int* g_given = nullptr;  // the descriptors above 2, ascending
constinit std::size_t g_given_count = 0;

// Holds the closed standard stream `fd` with /dev/null, open the other way
// round (standard input for writing, the others for reading). The streams
// below it are open by now, so the next descriptor opened takes its number.
void hold(int fd) {
    int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held < 0) {
        // No /dev/null here: the end of a pipe whose other end is closed
        // fails the program's reads and writes the same way, and is no file.
        int ends[2];
        if (::pipe(ends) != 0) return;
        held = fd == STDIN_FILENO ? ends[1] : ends[0];
        ::close(fd == STDIN_FILENO ? ends[0] : ends[1]);
    }
    if (held != fd) {
        ::dup2(held, fd);
        ::close(held);
    }
}

bool add_given(int fd, std::size_t& capacity) {
    if (g_given_count == capacity) {
        const std::size_t more = capacity == 0 ? 16 : capacity * 2;
        auto* grown = static_cast<int*>(std::realloc(g_given, more * sizeof(int)));
        if (grown == nullptr) return false;
        g_given = grown;
        capacity = more;
    }
    g_given[g_given_count++] = fd;
    return true;
}

// The descriptors above the standard streams that are open now, as the
// kernel lists them. Without /proc none is known: no path can name one then.
void record_given() {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    std::size_t capacity = 0;
    alignas(dirent64) char buf[4096];
    for (;;) {
        const ssize_t n = ::getdents64(dir, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
            at += entry->d_reclen;
            long fd = 0;
            const char* c = entry->d_name;
            if (*c < '0' || *c > '9') continue;  // "." and ".."
            for (; *c >= '0' && *c <= '9' && fd <= 0x7fffffff; ++c) fd = fd * 10 + (*c - '0');
            if (*c != '\0' || fd <= 2 || fd > 0x7fffffff || fd == dir) continue;
            if (!add_given(static_cast<int>(fd), capacity)) {
                // Those not kept count as not given: a path names none of them.
                ::close(dir);
                std::sort(g_given, g_given + g_given_count);
                return;
            }
        }
    }
    ::close(dir);
    std::sort(g_given, g_given + g_given_count);
}

void at_entry() {
    const int saved = errno;
    for (int fd = 0; fd <= 2; ++fd) {
        g_standard_given[fd] = ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
        if (!g_standard_given[fd]) hold(fd);
    }
    record_given();
    errno = saved;
}

}  // namespace

bool given_descriptor(int fd) {
    if (fd < 0) return false;
    if (fd <= 2) return g_standard_given[fd];
    return std::binary_search(g_given, g_given + g_given_count, fd);
}

}  // namespace velkor::types

// The program's first code. The C library runs the functions of
// .preinit_array before the constructors of every shared library it loaded
// and before every static constructor of the program, llama.cpp's and
// ggml's included (a constructor of high priority would still come after
// the shared libraries', and main after them all): so no descriptor of the
// program's own exists yet. Only a program may have this section, and every
// program linking this library has it (its link options name this symbol).
extern "C" void velkor_at_entry(int /*argc*/, char** /*argv*/, char** /*envp*/) { velkor::types::at_entry(); }

[[gnu::used, gnu::section(".preinit_array")]] static void (*velkor_at_entry_hook)(int, char**, char**) =
    &velkor_at_entry;
