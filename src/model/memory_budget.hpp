#pragma once
// Load admission: a process-wide ledger of the memory admitted models were
// given (a fixed share of the machine's memory beyond a reserve), and a ground
// check against the memory free right now minus a safety margin.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/runtime.hpp"

namespace velkor::model {

// Physical memory as the system reports it now: MemTotal and MemAvailable
// of /proc/meminfo, or of the file that VELKOR_TEST_MEMINFO names, in the
// same form (a test stands for the machine through it; the program never
// sets it). Nothing is allocated, so a thread of a child near its memory
// limit may watch it. Zeros when it cannot be read.
struct MemoryReading {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};
MemoryReading read_system_memory();

class MemorySource {
public:
    virtual ~MemorySource() = default;
    virtual std::uint64_t available_bytes() = 0;
};

// Reads /proc/meminfo on every call.
class SystemMemory : public MemorySource {
public:
    std::uint64_t available_bytes() override { return read_system_memory().available; }
};

enum class Tier : std::uint8_t { Resident, OnDemand };

struct Commitment {
    std::uint64_t bytes = 0;
    Tier tier = Tier::Resident;
};

struct BudgetRefusal {
    enum class Reason : std::uint8_t { Ledger, Machine };
    std::string model_id;
    std::uint64_t available = 0;  // the machine's available bytes at that moment
    std::uint64_t need = 0;
    std::uint64_t headroom = 0;
    std::uint64_t ceiling = 0;
    Reason reason = Reason::Ledger;
    Tier tier = Tier::Resident;
};

// floor(size * 1.35), saturating.
std::uint64_t memory_need(std::uint64_t file_size);

class MemoryBudget {
public:
    MemoryBudget(std::uint64_t total, std::uint64_t reserve, std::shared_ptr<MemorySource> source);

    // The budget for a machine of `total` bytes: a quarter kept back up to
    // 32 GiB, 16 GiB above. Throws velkor::Error "derived budget config is
    // valid by construction: ..." when total is 0.
    static MemoryBudget derive(std::uint64_t total, std::shared_ptr<MemorySource> source);

    std::uint64_t total() const { return total_; }
    std::uint64_t reserve_bytes() const { return reserve_; }
    std::uint64_t pool() const;
    std::uint64_t resident_ceiling() const;
    std::uint64_t on_demand_share() const;

    // Commits `need` bytes to `id` (replacing its earlier commitment), or
    // gives the refusal.
    std::optional<BudgetRefusal> reserve(const std::string& id, std::uint64_t need, Tier tier);
    std::optional<Commitment> release(const std::string& id);
    std::optional<Commitment> commitment(const std::string& id) const;

private:
    std::uint64_t total_;
    std::uint64_t reserve_;
    std::shared_ptr<MemorySource> source_;
    mutable std::mutex mutex_;
    std::map<std::string, Commitment> ledger_;
};

struct GroundRefusal {
    enum class Kind : std::uint8_t { Unmeasured, Insufficient };
    Kind kind = Kind::Unmeasured;
    std::string model_id;
    std::uint64_t need = 0;
    std::uint64_t margin = 0;
    std::uint64_t available = 0;  // Insufficient only
    std::string axis = "memory";

    std::string text() const;
    // What the machine had free beyond the margin (0 when unmeasured).
    std::uint64_t free_beyond_margin() const;
};

// The memory free on the machine, sampled at most every 750 ms.
class GroundCheck {
public:
    using Sampler = std::function<MemoryReading()>;
    GroundCheck(std::uint64_t margin, Sampler sampler);

    std::uint64_t margin() const { return margin_; }
    // (measured, available bytes); `fresh` takes a new sample whatever the
    // age of the last.
    std::pair<bool, std::uint64_t> sample_free_memory(bool fresh = false);
    std::optional<GroundRefusal> check(const std::string& id, std::uint64_t need, bool fresh = false);

private:
    std::uint64_t margin_;
    Sampler sampler_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> taken_;
    bool measured_ = false;
    std::uint64_t available_ = 0;
};

// Whether VELKOR_SKIP_MODEL_ADMISSION is exactly "1", read on every call.
bool admission_skipped();

// The ground margin that model loads keep, for every check that keeps one
// (load admission, a drafter's, the vocabulary trial, the compute graph
// trial): none (0) where admission is skipped, else VELKOR_GROUND_MARGIN_GB
// in GiB (default 8), the setting read once per process and the skip on
// every call. Nothing reads the setting but this.
std::uint64_t kept_margin();
// The margin a value of VELKOR_GROUND_MARGIN_GB gives.
std::uint64_t ground_margin_from(const std::optional<std::string>& value);

// "512 MiB" below 1 GiB, else "1.5 GiB".
std::string format_memory(std::uint64_t bytes);

// The line that follows a refusal for memory which the ground margin alone
// caused: it names the margin kept and the setting that keeps it. `certain`
// when the refusal counted all that admission counts of the load (its
// vocabulary too) and that fits in what the machine has free without the
// margin and in what the budget grants; otherwise it may.
struct MarginHint {
    std::uint64_t margin = 0;
    bool certain = false;

    // Of the model refused ("... a smaller margin lets this model load"), or
    // of the drafter named `drafter`, which a model that loaded goes without
    // ("... may let its drafter NAME load").
    std::string text(const std::optional<std::string>& drafter = std::nullopt) const;
};

// Admits a load of a file of `file_size` bytes against this budget and ground
// check, with `vocabulary`, what reading its vocabulary takes, where that is
// known already (remembered with the vocabulary trial's pass); the guard
// gives the bytes back unless disarmed. Throws
// ModelError::InsufficientMemory, with the margin's hint (MarginHint) where
// the need fits in what the machine has free and the ground margin alone
// refuses it: certain with the vocabulary counted, uncertain without.
// VELKOR_SKIP_MODEL_ADMISSION="1" skips it.
// The guard's count_vocabulary then adds what the vocabulary takes beyond
// what was counted, in the ledger and against a fresh sample of the memory
// free (the trial that measured it may have run for seconds, or in another
// run); the ground check outlives the guard.
std::unique_ptr<AdmissionGuard> admit_load_with(MemoryBudget* budget, GroundCheck& ground,
                                                const std::string& id, std::uint64_t file_size,
                                                std::optional<std::uint64_t> vocabulary = std::nullopt);

// The same against the process-wide budget and ground check, created on first
// use from this machine's memory, for the model file at `path`: what its
// vocabulary takes is counted from the start where its pass is remembered.
std::unique_ptr<AdmissionGuard> admit_load(const std::string& id, std::uint64_t file_size,
                                           const std::filesystem::path& path);

// A drafter's load has no commitment of its own: what its vocabulary takes,
// `bytes`, is checked against the memory free now beyond the margin of the
// process-wide ground check. Throws ModelError::InsufficientMemory, with the
// margin's hint as for a load;
// VELKOR_SKIP_MODEL_ADMISSION="1" skips it.
void admit_drafter_vocabulary(const std::string& id, std::uint64_t bytes);

// The process-wide budget, or nothing when the machine reports no memory.
MemoryBudget* derived_budget_config();

}  // namespace velkor::model
