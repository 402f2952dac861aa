#pragma once
// Inside the types library: the reservation ReservedFile falls back to on a
// file system that has no unnamed files (open's O_TMPFILE refused with
// EOPNOTSUPP, or EISDIR from a kernel without the flag), or where /proc is
// not there to name one at the save, and the one moment of ReservedFile's
// save that its tests hold. Not for other modules, which use ReservedFile.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include <sys/types.h>

namespace velkor::types::detail {

// ReservedFile's room in the temporary file replace_file_contents would
// write, named from the start, beside `path`: made, locked against other
// writers' clean-up and given `room` bytes at once (refused as ReservedFile
// is), then removed when the reservation goes unused, when replace() fails,
// and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process
// (ending_signals.hpp). A process killed otherwise leaves it, unlocked, for
// the next writer in the folder to remove.
class NamedReservation {
public:
    NamedReservation(const std::filesystem::path& path, std::size_t room);
    ~NamedReservation();
    NamedReservation(NamedReservation&&) noexcept;
    NamedReservation& operator=(NamedReservation&&) noexcept;

    // As ReservedFile::replace.
    void replace(std::string_view content, mode_t mode);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Called, when set, by the save of a ReservedFile without a name between the
// link that names it and the rename over its target: the moment a test
// holds the save to end the process there. Never set by the program.
inline void (*between_link_and_rename)() = nullptr;

}  // namespace velkor::types::detail
