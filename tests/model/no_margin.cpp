// The loads of these tests keep no ground margin unless a test sets its own:
// what they load and check is then the same on a machine with little memory
// free as on one with much. Set before main, so every child the tests start
// (a fresh image of this program) has it too.
#include <cstdlib>

namespace {
const int kNoMargin = [] { return ::setenv("VELKOR_GROUND_MARGIN_GB", "0", 0); }();
}  // namespace
