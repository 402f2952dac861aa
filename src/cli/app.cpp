#include "cli/app.hpp"

#include <cstdio>

namespace velkor::cli {
int main_entry(int, char**) {
    std::fputs("velkor 0.2.0\n", stdout);
    return 0;
}
}  // namespace velkor::cli
