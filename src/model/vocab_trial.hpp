#pragma once
// llama.cpp takes a model's vocabulary on trust. A tokenizer named in the
// header that cannot read the file's vocabulary aborts the load or loops
// without end at the first text; a byte that has no token ends the process
// at the first text that needs it, which may be the user's own. So before a
// model file reaches llama.cpp, its vocabulary alone is loaded in a bounded
// child process (bounded_child.hpp) and made to tokenize probe texts that
// make every byte lookup text can make, and the tokens are turned back into
// text. A child that crashes, goes past its memory limit or reports an error
// refuses the model; llama.cpp in this process never sees it. On a busy
// machine the trial runs on past its clock limit while its child gets CPU
// time (the load says once, after a minute, that the check is slow). A trial
// that did not finish because of what the machine did (a child that stopped
// getting CPU time or stood still) refuses nothing: the model loads
// unchecked, with a warning, and is tried again at its next load. A file
// that passed is remembered in the data root and not tried again while its
// header (which holds the vocabulary) stays the same; loads in several
// processes at once share that list.
#include <filesystem>
#include <optional>
#include <string>

#include "model/generate.hpp"

namespace velkor::model {

// Why the vocabulary of the GGUF file at `path` cannot be used, or nothing
// when it passed. A file that llama.cpp refuses with an error of its own
// passes: the load that follows reports that error. Throws
// bounded::CouldNotStart when the trial's child cannot be started (a bound of
// the machine, not of the file); nothing is remembered then.
std::optional<std::string> vocabulary_fault(const std::filesystem::path& path, const CancelFlag& cancel = nullptr);

}  // namespace velkor::model
