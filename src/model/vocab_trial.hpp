#pragma once
// llama.cpp takes a model's vocabulary on trust. A tokenizer named in the
// header that cannot read the file's vocabulary aborts the load or loops
// without end at the first text; a byte that has no token ends the process
// at the first text that needs it, which may be the user's own; and a
// vocabulary may take far more memory to load than the file's size says
// (llama.cpp's unigram tokenizer makes a trie node of every byte of token
// text), enough to run the machine out of memory. So before a model file
// reaches llama.cpp, its vocabulary alone is loaded in a bounded child
// process (bounded_child.hpp) and made to tokenize probe texts that make
// every byte lookup text can make, and the tokens are turned back into text.
//
// The child reads the vocabulary under a memory limit of what the machine
// has free beyond the ground margin that load admission keeps
// (memory_budget.hpp), and never less than the probe's; a vocabulary that
// does not fit there is refused for that reason, before this process loads
// it. That verdict is the machine's: it is not remembered, and a load with
// more room tries the file again. The probe then runs under a limit of its
// own, above what the vocabulary took. A child that crashes, goes past the
// probe's memory limit or reports an error refuses the model; llama.cpp in
// this process never sees it. On a busy machine the trial runs on past its
// clock limit while its child gets CPU time (the load says once, after a
// minute, that the check is slow). A trial that did not finish because of
// what the machine did (a child that stopped getting CPU time or stood
// still), or that cannot tell its memory limit's doing from the file's (an
// allocation failed while the probe ran, and the child then crashed or was
// refused for another reason), refuses nothing: the model loads unchecked,
// with a warning, and is tried again at its next load. A file that passed
// is remembered in the data root and not tried again while its header
// (which holds the vocabulary) stays the same; loads in several processes
// at once share that list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/generate.hpp"

namespace velkor::model {

// Why the vocabulary of the GGUF file at `path` cannot be used, or nothing
// when it passed or the trial could not tell. A file that llama.cpp refuses
// with an error of its own passes: the load that follows reports that
// error. A vocabulary that needs more memory than the machine has free is
// refused with "the model's vocabulary needs more memory than this machine
// has free (more than 2.4 GiB)", the limit it met. Throws
// bounded::CouldNotStart when the trial's child cannot be started (a bound of
// the machine, not of the file); nothing is remembered then.
std::optional<std::string> vocabulary_fault(const std::filesystem::path& path, const CancelFlag& cancel = nullptr);

// How a test runs the trial: with the memory its child may add while it
// reads the vocabulary set, in place of what the machine has free (the
// probe keeps its own limit). The program itself never sets it.
struct VocabTrialSeam {
    std::optional<std::uint64_t> reading_memory;
};
std::optional<std::string> vocabulary_fault(const std::filesystem::path& path, const CancelFlag& cancel,
                                            const VocabTrialSeam& seam);

}  // namespace velkor::model
