#include "model/memory_budget.hpp"

#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "model/bounded_child.hpp"
#include "model/error.hpp"
#include "model/log.hpp"
#include "model/vocab_trial.hpp"
#include "types/env.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
    return out;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
    return out;
}

// What a need that counts a vocabulary is made of, and what the machine has
// free beyond the ground margin now, for the refusal's text.
std::string vocabulary_account(std::uint64_t vocabulary, GroundCheck& ground, bool fresh) {
    const auto [measured, available] = ground.sample_free_memory(fresh);
    const std::string free = measured ? fmt::format("the machine has {} free beyond its ground margin of {}",
                                                    format_memory(sat_sub(available, ground.margin())),
                                                    format_memory(ground.margin()))
                                      : std::string("the machine's free memory cannot be measured");
    return fmt::format("its vocabulary takes ~{} MB of that; {}", vocabulary / kMiB, free);
}

[[noreturn]] void refuse(const std::string& id, std::uint64_t need, std::uint64_t available,
                         const std::optional<std::string>& account, std::optional<std::string> hint = std::nullopt) {
    ModelError e = account ? ModelError::insufficient_memory(id, need / kMiB, available / kMiB, *account)
                           : ModelError::insufficient_memory(id, need / kMiB, available / kMiB);
    e.set_hint(std::move(hint));
    throw e;
}

// The hint of a ground check's refusal: given where the margin alone refused
// the need, which fits in what the machine has free. It is certain only where
// the need is `whole`, all that admission counts: a need that leaves out a
// vocabulary not yet measured may still not fit without the margin.
std::optional<MarginHint> hint_of(const GroundRefusal& refusal, bool whole) {
    if (refusal.kind != GroundRefusal::Kind::Insufficient || refusal.margin == 0 || refusal.need > refusal.available) {
        return std::nullopt;
    }
    return MarginHint{refusal.margin, whole};
}

std::optional<std::string> text_of(const std::optional<MarginHint>& hint,
                                   const std::optional<std::string>& drafter = std::nullopt) {
    if (!hint) return std::nullopt;
    return hint->text(drafter);
}

// What a check of a load counts: its need, the part of it that its
// vocabulary takes (told in a refusal; 0 where none is counted), and whether
// that is all that admission counts of the load (the vocabulary is known,
// measured or remembered).
struct Need {
    std::uint64_t bytes = 0;
    std::uint64_t vocabulary = 0;
    bool whole = false;
};

// Commits the need's bytes to `id` in the ledger and checks them against the
// memory free (a fresh sample when `fresh`), or undoes the commitment and
// throws the refusal. The budget is checked first: a refusal of the ground
// check comes from a need the budget grants.
void admit_bytes(MemoryBudget& budget, GroundCheck& ground, const std::string& id, const Need& counted,
                 bool fresh) {
    const std::uint64_t need = counted.bytes;
    // The machine's memory as the ground check has just read it, or read
    // now where the ledger refused first.
    const auto account = [&](bool sampled) -> std::optional<std::string> {
        if (counted.vocabulary == 0) return std::nullopt;
        return vocabulary_account(counted.vocabulary, ground, fresh && !sampled);
    };
    if (auto refusal = budget.reserve(id, need, Tier::Resident)) {
        const std::uint64_t available =
            refusal->reason == BudgetRefusal::Reason::Ledger
                ? refusal->headroom
                : std::min(refusal->headroom, sat_sub(refusal->available, budget.reserve_bytes()));
        refuse(id, need, available, account(false));
    }
    if (auto refusal = ground.check(id, need, fresh)) {
        budget.release(id);
        model_logger(kLogRuntime)
            ->warn("refusing load: the budget had room but the machine does not \xE2\x80\x94 {} model_id={} "
                   "required_mb={}",
                   refusal->text(), id, need / kMiB);
        refuse(id, need, refusal->free_beyond_margin(), account(true), text_of(hint_of(*refusal, counted.whole)));
    }
}

class BudgetGuard : public AdmissionGuard {
public:
    // Without a ground check: admission was skipped, and nothing is counted.
    // `vocabulary`: what the need already counts of the vocabulary (a
    // remembered figure).
    BudgetGuard(MemoryBudget* budget, GroundCheck* ground, std::string id, std::uint64_t need,
                std::uint64_t vocabulary = 0)
        : budget_(budget), ground_(ground), id_(std::move(id)), need_(need), vocabulary_(vocabulary) {}
    ~BudgetGuard() override {
        if (budget_ && id_) budget_->release(*id_);
    }
    void disarm() override { id_.reset(); }
    void count_vocabulary(std::uint64_t bytes) override {
        // A figure the admission counted already is not counted twice; a
        // larger one (the trial ran again) counts what it adds.
        if (!budget_ || !ground_ || !id_ || bytes <= vocabulary_) return;
        need_ = sat_add(need_, bytes - vocabulary_);
        vocabulary_ = bytes;
        try {
            admit_bytes(*budget_, *ground_, *id_, Need{need_, bytes, true}, true);
        } catch (...) {
            // Nothing of the load is kept: what it was admitted with goes
            // back too.
            budget_->release(*id_);
            id_.reset();
            throw;
        }
    }

private:
    MemoryBudget* budget_;
    GroundCheck* ground_;
    std::optional<std::string> id_;
    std::uint64_t need_;
    std::uint64_t vocabulary_;
};

// Made at the first admission that is not skipped, so with the margin set.
GroundCheck& process_ground() {
    static GroundCheck ground(kept_margin(), read_system_memory);
    return ground;
}

}  // namespace

MemoryReading read_system_memory() {
    const char* hook = std::getenv("VELKOR_TEST_MEMINFO");
    char text[8192];
    if (!bounded::read_text_start(hook != nullptr && *hook != '\0' ? hook : "/proc/meminfo", text, sizeof text)) {
        return {};
    }
    // "MemTotal:       24608044 kB", one figure a line.
    return {sat_mul(bounded::figure_after(text, "MemTotal:"), 1024),
            sat_mul(bounded::figure_after(text, "MemAvailable:"), 1024)};
}

std::uint64_t memory_need(std::uint64_t file_size) { return sat_mul(file_size, 135) / 100; }

MemoryBudget::MemoryBudget(std::uint64_t total, std::uint64_t reserve, std::shared_ptr<MemorySource> source)
    : total_(total), reserve_(reserve), source_(std::move(source)) {}

MemoryBudget MemoryBudget::derive(std::uint64_t total, std::shared_ptr<MemorySource> source) {
    const std::uint64_t reserve = total <= 32 * kGiB ? total / 4 : 16 * kGiB;
    if (total <= reserve) {
        throw Error(fmt::format("derived budget config is valid by construction: ReserveExceedsTotal {{ total: {}, "
                                "reserve: {} }}",
                                total, reserve));
    }
    return MemoryBudget(total, reserve, std::move(source));
}

std::uint64_t MemoryBudget::pool() const { return sat_sub(total_, reserve_); }
std::uint64_t MemoryBudget::resident_ceiling() const { return pool() / 100 * 60; }
std::uint64_t MemoryBudget::on_demand_share() const { return sat_sub(pool(), resident_ceiling()); }

std::optional<BudgetRefusal> MemoryBudget::reserve(const std::string& id, std::uint64_t need, Tier tier) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ceiling = tier == Tier::Resident ? resident_ceiling() : on_demand_share();
    std::uint64_t used = 0;
    for (const auto& [_, c] : ledger_)
        if (c.tier == tier) used += c.bytes;
    std::uint64_t own = 0;
    if (const auto it = ledger_.find(id); it != ledger_.end() && it->second.tier == tier) own = it->second.bytes;
    const std::uint64_t headroom = sat_sub(ceiling, sat_sub(used, own));
    const std::uint64_t available = source_ ? source_->available_bytes() : 0;
    BudgetRefusal refusal{id, available, need, headroom, ceiling, BudgetRefusal::Reason::Ledger, tier};
    if (need > headroom) return refusal;
    if (need > sat_sub(available, reserve_)) {
        refusal.reason = BudgetRefusal::Reason::Machine;
        return refusal;
    }
    ledger_[id] = Commitment{need, tier};
    return std::nullopt;
}

std::optional<Commitment> MemoryBudget::release(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = ledger_.find(id);
    if (it == ledger_.end()) return std::nullopt;
    Commitment c = it->second;
    ledger_.erase(it);
    return c;
}

std::optional<Commitment> MemoryBudget::commitment(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = ledger_.find(id);
    if (it == ledger_.end()) return std::nullopt;
    return it->second;
}

std::string format_memory(std::uint64_t bytes) {
    if (bytes < kGiB) return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::string MarginHint::text(const std::optional<std::string>& drafter) const {
    return fmt::format("the machine keeps {} free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin {} {} load",
                       format_memory(margin), certain ? "lets" : "may let",
                       drafter ? "its drafter " + *drafter : std::string("this model"));
}

std::string GroundRefusal::text() const {
    if (kind == Kind::Unmeasured) {
        return fmt::format(
            "{} was refused because the {} axis could not be measured \xE2\x80\x94 refusing rather than assuming "
            "an empty machine",
            model_id, axis);
    }
    return fmt::format(
        "{} needs {} on the {} axis but the machine has {} free (keeping {} in reserve) \xE2\x80\x94 the budget "
        "ledger may show room, the machine does not",
        model_id, format_memory(need), axis, format_memory(available), format_memory(margin));
}

std::uint64_t GroundRefusal::free_beyond_margin() const {
    return kind == Kind::Insufficient ? sat_sub(available, margin) : 0;
}

GroundCheck::GroundCheck(std::uint64_t margin, Sampler sampler) : margin_(margin), sampler_(std::move(sampler)) {}

std::pair<bool, std::uint64_t> GroundCheck::sample_free_memory(bool fresh) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!fresh && taken_ && (*taken_ > now || now - *taken_ < std::chrono::milliseconds(750))) {
        return {measured_, available_};
    }
    const MemoryReading r = sampler_();
    measured_ = r.total != 0;
    available_ = r.available;
    taken_ = now;
    return {measured_, available_};
}

std::optional<GroundRefusal> GroundCheck::check(const std::string& id, std::uint64_t need, bool fresh) {
    const auto [measured, available] = sample_free_memory(fresh);
    if (!measured) return GroundRefusal{GroundRefusal::Kind::Unmeasured, id, need, margin_, 0};
    if (sat_sub(available, margin_) >= need) return std::nullopt;
    return GroundRefusal{GroundRefusal::Kind::Insufficient, id, need, margin_, available};
}

bool admission_skipped() {
    const auto skip = types::env_text("VELKOR_SKIP_MODEL_ADMISSION");
    return skip && *skip == "1";
}

std::uint64_t ground_margin_from(const std::optional<std::string>& value) {
    if (value) {
        if (auto gb = types::parse_unsigned(*value)) return sat_mul(*gb, kGiB);
    }
    return 8 * kGiB;
}

std::uint64_t kept_margin() {
    if (admission_skipped()) return 0;
    static const std::uint64_t margin = ground_margin_from(types::env_text("VELKOR_GROUND_MARGIN_GB"));
    return margin;
}

MemoryBudget* derived_budget_config() {
    static MemoryBudget* budget = []() -> MemoryBudget* {
        try {
            return new MemoryBudget(MemoryBudget::derive(read_system_memory().total, std::make_shared<SystemMemory>()));
        } catch (const Error& e) {
            model_logger(kLogRuntime)->error("{}", e.what());
            return nullptr;
        }
    }();
    return budget;
}

std::unique_ptr<AdmissionGuard> admit_load_with(MemoryBudget* budget, GroundCheck& ground, const std::string& id,
                                                std::uint64_t file_size, std::optional<std::uint64_t> vocabulary) {
    if (admission_skipped()) return std::make_unique<BudgetGuard>(budget, nullptr, id, 0);
    const std::uint64_t need = sat_add(memory_need(file_size), vocabulary.value_or(0));
    // A machine that reports no memory admits nothing.
    if (!budget) throw ModelError::insufficient_memory(id, need / kMiB, 0);
    // A remembered figure is checked against the memory free now, as a
    // measured one is.
    admit_bytes(*budget, ground, id, Need{need, vocabulary.value_or(0), vocabulary.has_value()},
                vocabulary.has_value());
    return std::make_unique<BudgetGuard>(budget, &ground, id, need, vocabulary.value_or(0));
}

std::unique_ptr<AdmissionGuard> admit_load(const std::string& id, std::uint64_t file_size,
                                           const std::filesystem::path& path) {
    if (admission_skipped()) return std::make_unique<BudgetGuard>(nullptr, nullptr, id, 0);
    return admit_load_with(derived_budget_config(), process_ground(), id, file_size, remembered_vocabulary(path));
}

void admit_drafter_vocabulary(const std::string& id, std::uint64_t bytes) {
    if (admission_skipped() || bytes == 0) return;
    GroundCheck& ground = process_ground();
    if (auto refusal = ground.check(id, bytes, true)) {
        // A drafter's check counts its vocabulary alone: all there is of it.
        refuse(id, bytes, refusal->free_beyond_margin(), vocabulary_account(bytes, ground, false),
               text_of(hint_of(*refusal, true), id));
    }
}

}  // namespace velkor::model
