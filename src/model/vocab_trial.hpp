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
// (memory_budget.hpp), and never less than the probe's; and a thread of the
// child watches the machine's available memory, read as admission reads it,
// and ends the trial as soon as it falls below the margin: trials that run at
// once, in one process or in several, are ended together there, however much
// each was given. With load admission skipped no margin is kept: the child
// may take what the machine has free, and the machine is not watched. A
// vocabulary that does not fit is refused for that reason, before this
// process loads it, with the most its child held (or more than the limit it
// met, where that could not be measured) and what the machine had free.
// That verdict is the machine's: it is not remembered, and a load with more
// room tries the file again. The probe then runs under a limit of its own,
// above what the vocabulary took. A child that crashes, goes past the
// probe's memory limit or reports an error refuses the model; llama.cpp in
// this process never sees it. On a busy machine the trial runs on past its
// clock limit while its child gets CPU time (the load says once, after a
// minute, that the check is slow). A trial that did not finish because of
// what the machine did (a child that stopped getting CPU time or stood
// still), or that cannot tell its memory limit's doing from the file's (an
// allocation failed while the probe ran, and the child then crashed or was
// refused for another reason), refuses nothing: the model loads unchecked,
// with a warning, and is tried again at its next load. A file that passed
// is remembered in the data root, with the memory that reading its
// vocabulary took, and not tried again while its header (which holds the
// vocabulary) stays the same; loads in several processes at once share that
// list. The memory a vocabulary takes, measured or remembered, goes into the
// load's admission (runtime.hpp), as the memory free now may be less than
// when it was measured.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/generate.hpp"
#include "model/memory_budget.hpp"

namespace velkor::model {

// The verdict of a file's vocabulary.
struct VocabVerdict {
    // Why it cannot be used; nothing when it passed or the trial could not
    // tell. A file that llama.cpp refuses with an error of its own passes: the
    // load that follows reports that error.
    std::optional<std::string> fault;
    // The memory that reading it takes, as the trial measured it now or when
    // it was remembered; 0 when it is not known (the trial could not run, or
    // did not get as far).
    std::uint64_t memory = 0;
    // What the user can do about a fault: with a vocabulary that did not fit
    // only because of the ground margin, the margin's hint, of the model or
    // of a drafter as the load tells it.
    std::optional<MarginHint> hint;
};

// The verdict on the vocabulary of the GGUF file at `path`. A vocabulary
// that needs more memory than the machine has free is refused with "the
// model's vocabulary needs more memory than this machine has free: ..." and
// the figures: the most the trial's child held, whatever ended it, or more
// than the limit it met where that could not be measured. Throws bounded::CouldNotStart when the trial's child cannot
// be started (a bound of the machine, not of the file); nothing is
// remembered then.
VocabVerdict vocabulary_verdict(const std::filesystem::path& path, const CancelFlag& cancel = nullptr);

// The memory that reading the vocabulary of the file at `path` took, where
// its pass is remembered (for this file, or for another of the same header);
// nothing where it is not, or where there is no list. Runs no trial and
// changes nothing, so a load's admission can count it before the trial.
std::optional<std::uint64_t> remembered_vocabulary(const std::filesystem::path& path);

// Its fault alone.
std::optional<std::string> vocabulary_fault(const std::filesystem::path& path, const CancelFlag& cancel = nullptr);

// How a test runs the trial: with the memory its child may add while it
// reads the vocabulary set, in place of what the machine has free beyond the
// margin (the probe keeps its own limit, and the machine's available memory
// is still watched). The program itself never sets it.
struct VocabTrialSeam {
    std::optional<std::uint64_t> reading_memory;
};
VocabVerdict vocabulary_verdict(const std::filesystem::path& path, const CancelFlag& cancel,
                                const VocabTrialSeam& seam);

}  // namespace velkor::model
