// Load admission against a ledger of given figures and a ground check of
// given readings (nothing here measures this machine).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_capture.hpp"
#include "model/error.hpp"
#include "model/log.hpp"
#include "model/memory_budget.hpp"
#include "support/scoped_env.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;

constexpr std::uint64_t kGiB = 1ULL << 30;

class FixedMemory : public MemorySource {
public:
    explicit FixedMemory(std::uint64_t a) : available(a) {}
    std::uint64_t available_bytes() override { return available; }
    std::uint64_t available;
};

TEST(MemoryBudget, DerivedFigures) {
    struct Case {
        std::uint64_t total;
        std::uint64_t reserve;
        std::uint64_t pool;
    };
    for (const Case& c : {Case{16 * kGiB, 4 * kGiB, 12 * kGiB}, Case{64 * kGiB, 16 * kGiB, 48 * kGiB},
                          Case{40 * kGiB, 16 * kGiB, 24 * kGiB}, Case{32 * kGiB, 8 * kGiB, 24 * kGiB}}) {
        const auto b = MemoryBudget::derive(c.total, nullptr);
        EXPECT_EQ(b.reserve_bytes(), c.reserve);
        EXPECT_EQ(b.pool(), c.pool);
    }
    EXPECT_EQ(MemoryBudget::derive(16 * kGiB, nullptr).resident_ceiling(), 7730941080ULL);
    EXPECT_THROW(MemoryBudget::derive(0, nullptr), Error);
    EXPECT_EQ(memory_need(5 * kGiB), 7247757312ULL);
    EXPECT_EQ(memory_need(~0ULL), ~0ULL / 100);  // saturates
}

TEST(MemoryBudget, AdmissionRefusesWhatDoesNotFitAndGivesBytesBack) {
    ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", std::nullopt);
    auto source = std::make_shared<FixedMemory>(64 * kGiB);
    MemoryBudget budget = MemoryBudget::derive(16 * kGiB, source);
    GroundCheck ground(0, [] { return MemoryReading{16 * kGiB, 64 * kGiB}; });

    auto first = admit_load_with(&budget, ground, "a", 5 * kGiB);
    EXPECT_EQ(budget.commitment("a")->bytes, 7247757312ULL);
    first->disarm();
    // The same id again replaces its commitment instead of adding to it.
    admit_load_with(&budget, ground, "a", 5 * kGiB)->disarm();
    try {
        admit_load_with(&budget, ground, "b", 5 * kGiB);
        ADD_FAILURE() << "a second 5 GiB model must not fit";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::InsufficientMemory);
        EXPECT_EQ(std::string(e.what()), "Insufficient memory to load 'b': need ~6912 MB, 460 MB available");
    }
    EXPECT_FALSE(budget.commitment("b"));
    {
        auto guard = admit_load_with(&budget, ground, "small", 100 << 20);
        EXPECT_TRUE(budget.commitment("small"));
    }  // an abandoned load gives its bytes back
    EXPECT_FALSE(budget.commitment("small"));

    // The machine's own memory beyond the reserve is checked too.
    source->available = 4 * kGiB + (50 << 20);
    EXPECT_THROW(admit_load_with(&budget, ground, "c", 100 << 20), ModelError);
    EXPECT_FALSE(budget.commitment("c"));

    ScopedEnv on("VELKOR_SKIP_MODEL_ADMISSION", "1");
    admit_load_with(&budget, ground, "huge", 1000 * kGiB)->disarm();
    EXPECT_FALSE(budget.commitment("huge"));
    ScopedEnv almost("VELKOR_SKIP_MODEL_ADMISSION", " 1");
    EXPECT_THROW(admit_load_with(&budget, ground, "huge", 1000 * kGiB), ModelError);
}

TEST(MemoryBudget, GroundRefusalsUndoTheReservationAndWarnOnce) {
    ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", std::nullopt);
    MemoryBudget budget = MemoryBudget::derive(64 * kGiB, std::make_shared<FixedMemory>(64 * kGiB));
    int samples = 0;
    MemoryReading reading{64 * kGiB, 10 * kGiB};
    GroundCheck ground(8 * kGiB, [&] {
        ++samples;
        return reading;
    });
    testing::LogCapture log(kLogRuntime);
    try {
        admit_load_with(&budget, ground, "g", 2 * kGiB);  // needs 2.7 GiB, 2 GiB free beyond the margin
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Insufficient memory to load 'g': need ~2764 MB, 2048 MB available");
        // Without the margin the file would fit: the line that follows says
        // which setting keeps it, and that its vocabulary, not yet counted,
        // may still stand in the way.
        EXPECT_EQ(e.hint(), "the machine keeps 8.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin "
                            "may let this model load");
    }
    EXPECT_FALSE(budget.commitment("g"));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0],
              "warning refusing load: the budget had room but the machine does not \xE2\x80\x94 g needs 2.7 GiB on the "
              "memory axis but the machine has 10.0 GiB free (keeping 8.0 GiB in reserve) \xE2\x80\x94 the budget "
              "ledger may show room, the machine does not model_id=g required_mb=2764");
    EXPECT_EQ(samples, 1);
    ground.sample_free_memory();  // within 750 ms: the same measurement
    EXPECT_EQ(samples, 1);

    // Refused even without the margin: no hint.
    GroundCheck short_of_it(8 * kGiB, [] { return MemoryReading{64 * kGiB, 2 * kGiB}; });
    try {
        admit_load_with(&budget, short_of_it, "h", 2 * kGiB);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Insufficient memory to load 'h': need ~2764 MB, 0 MB available");
        EXPECT_EQ(e.hint(), std::nullopt);
    }

    GroundCheck blind(0, [] { return MemoryReading{0, 0}; });
    try {
        admit_load_with(&budget, blind, "u", 1 << 20);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Insufficient memory to load 'u': need ~1 MB, 0 MB available");
        EXPECT_EQ(e.hint(), std::nullopt);
    }
    EXPECT_FALSE(budget.commitment("u"));
    EXPECT_TRUE(log.contains("u was refused because the memory axis could not be measured"));
}

// What reading a vocabulary takes joins the load's admission after the
// trial's verdict: in the ledger, and against a fresh sample of the memory
// free (another program may have taken memory since the load was first
// admitted, however short ago). A load that no longer fits is refused with
// the vocabulary's figure and what is free beyond the margin, and gives back
// all it held.
TEST(MemoryBudget, AVocabularyCountsInTheLoadsAdmission) {
    ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", std::nullopt);
    constexpr std::uint64_t kMiB = 1ULL << 20;
    struct Row {
        std::string name;
        std::uint64_t free_then;  // beyond the margin, when the vocabulary is counted
        std::uint64_t vocabulary;
        std::uint64_t total;  // the machine's, which sets the ledger's ceiling
        std::string refusal;    // none: admitted
        // Where the margin alone refuses it: the line that names the margin.
        std::optional<std::string> hint = std::nullopt;
    };
    const Row rows[] = {
        {"fits", 4 * kGiB, 1 * kGiB, 64 * kGiB, ""},
        {"another program took the memory since",
         512 * kMiB,
         1 * kGiB,
         64 * kGiB,
         "Insufficient memory to load 'm': need ~1159 MB, 512 MB available (its vocabulary takes ~1024 MB of that; "
         "the machine has 512 MiB free beyond its ground margin of 8.0 GiB)",
         "the machine keeps 8.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin lets this model "
         "load"},
        {"the ledger has no room for it",
         40 * kGiB,
         10 * kGiB,
         16 * kGiB,
         "Insufficient memory to load 'm': need ~10375 MB, 7372 MB available (its vocabulary takes ~10240 MB of that; "
         "the machine has 40.0 GiB free beyond its ground margin of 8.0 GiB)"},
        {"nothing to count", 0, 0, 64 * kGiB, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryBudget budget = MemoryBudget::derive(row.total, std::make_shared<FixedMemory>(1000 * kGiB));
        std::uint64_t available = 8 * kGiB + 8 * kGiB;  // when the load is first admitted
        int samples = 0;
        GroundCheck ground(8 * kGiB, [&] {
            ++samples;
            return MemoryReading{64 * kGiB, available};
        });
        auto guard = admit_load_with(&budget, ground, "m", 100 * kMiB);
        const std::uint64_t need = budget.commitment("m")->bytes;
        available = 8 * kGiB + row.free_then;
        if (row.refusal.empty()) {
            guard->count_vocabulary(row.vocabulary);
            EXPECT_EQ(budget.commitment("m")->bytes, need + row.vocabulary);
            guard->disarm();
            continue;
        }
        try {
            guard->count_vocabulary(row.vocabulary);
            ADD_FAILURE() << "admitted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelError::Kind::InsufficientMemory);
            EXPECT_EQ(std::string(e.what()), row.refusal);
            EXPECT_EQ(e.hint(), row.hint);
        }
        EXPECT_EQ(samples, 2) << "a fresh sample";
        EXPECT_FALSE(budget.commitment("m")) << "nothing of the load is kept";
        guard.reset();
        EXPECT_FALSE(budget.commitment("m"));
    }
    // Admission skipped: nothing is counted.
    ScopedEnv on("VELKOR_SKIP_MODEL_ADMISSION", "1");
    MemoryBudget budget = MemoryBudget::derive(16 * kGiB, std::make_shared<FixedMemory>(0));
    GroundCheck ground(8 * kGiB, [] { return MemoryReading{16 * kGiB, 0}; });
    auto guard = admit_load_with(&budget, ground, "m", 100 * kMiB);
    guard->count_vocabulary(100 * kGiB);
    EXPECT_FALSE(budget.commitment("m"));
}

// Where the vocabulary's figure is known before the load is first checked
// (remembered with its trial's pass), the first check counts the file and the
// vocabulary together: a refusal states the whole need, by whichever check
// stands in the way, and the margin's hint is certain only for a need that
// counts the vocabulary. The trial's verdict, given later with the same
// figure, counts nothing twice; a larger one adds what it adds.
TEST(MemoryBudget, ARememberedVocabularyJoinsTheFirstCheck) {
    ScopedEnv skip("VELKOR_SKIP_MODEL_ADMISSION", std::nullopt);
    constexpr std::uint64_t kMiB = 1ULL << 20;
    const std::string lets =
        "the machine keeps 1.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin lets this model load";
    const std::string may_let =
        "the machine keeps 1.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin may let this model "
        "load";
    struct Row {
        std::string name;
        std::uint64_t total;
        std::uint64_t available;
        std::optional<std::uint64_t> vocabulary;  // remembered
        std::string refusal;                      // none: admitted
        std::optional<std::string> hint = std::nullopt;
    };
    const Row rows[] = {
        // A quarter of 1 GiB kept back, 60% of the rest to share: 460 MiB.
        {"the budget's share refuses the whole need",
         1 * kGiB,
         700 * kMiB,
         474 * kMiB,
         "Insufficient memory to load 'm': need ~487 MB, 460 MB available (its vocabulary takes ~474 MB of that; "
         "the machine has 0 MiB free beyond its ground margin of 1.0 GiB)"},
        {"the margin alone refuses the whole need",
         16 * kGiB,
         900 * kMiB,
         474 * kMiB,
         "Insufficient memory to load 'm': need ~487 MB, 0 MB available (its vocabulary takes ~474 MB of that; the "
         "machine has 0 MiB free beyond its ground margin of 1.0 GiB)",
         lets},
        {"the margin refuses the whole need, which the machine does not have either",
         16 * kGiB,
         400 * kMiB,
         474 * kMiB,
         "Insufficient memory to load 'm': need ~487 MB, 0 MB available (its vocabulary takes ~474 MB of that; the "
         "machine has 0 MiB free beyond its ground margin of 1.0 GiB)"},
        {"the margin alone refuses the file, its vocabulary not yet counted",
         16 * kGiB,
         900 * kMiB,
         std::nullopt,
         "Insufficient memory to load 'm': need ~13 MB, 0 MB available",
         may_let},
        {"a remembered figure of nothing", 16 * kGiB, 900 * kMiB, 0,
         "Insufficient memory to load 'm': need ~13 MB, 0 MB available", lets},
        {"the whole need fits", 16 * kGiB, 2 * kGiB, 474 * kMiB, ""},
    };
    constexpr std::uint64_t kFile = 10 * kMiB;  // 13.5 MiB to admit
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The budget's reserve leaves room: the share and the margin decide.
        MemoryBudget budget = MemoryBudget::derive(row.total, std::make_shared<FixedMemory>(1000 * kGiB));
        int samples = 0;
        GroundCheck ground(1 * kGiB, [&] {
            ++samples;
            return MemoryReading{row.total, row.available};
        });
        if (row.refusal.empty()) {
            auto guard = admit_load_with(&budget, ground, "m", kFile, row.vocabulary);
            const std::uint64_t need = memory_need(kFile) + row.vocabulary.value_or(0);
            EXPECT_EQ(budget.commitment("m")->bytes, need);
            const int sampled = samples;
            guard->count_vocabulary(row.vocabulary.value_or(0));  // the trial's verdict, as remembered
            EXPECT_EQ(budget.commitment("m")->bytes, need);
            EXPECT_EQ(samples, sampled) << "nothing new to check";
            guard->count_vocabulary(row.vocabulary.value_or(0) + 100 * kMiB);  // measured again, larger
            EXPECT_EQ(budget.commitment("m")->bytes, need + 100 * kMiB);
            continue;
        }
        try {
            admit_load_with(&budget, ground, "m", kFile, row.vocabulary);
            ADD_FAILURE() << "admitted";
        } catch (const ModelError& e) {
            EXPECT_EQ(std::string(e.what()), row.refusal);
            EXPECT_EQ(e.hint(), row.hint);
        }
        EXPECT_FALSE(budget.commitment("m"));
    }
}

TEST(MemoryBudget, MarginSettingAndSizes) {
    EXPECT_EQ(ground_margin_from("2"), 2 * kGiB);
    EXPECT_EQ(ground_margin_from(" +3 "), 3 * kGiB);
    EXPECT_EQ(ground_margin_from("0"), 0U);
    for (const char* bad : {"abc", "", "-1", "1.5"}) EXPECT_EQ(ground_margin_from(bad), 8 * kGiB) << bad;
    EXPECT_EQ(ground_margin_from(std::nullopt), 8 * kGiB);
    EXPECT_EQ(format_memory(512ULL << 20), "512 MiB");
    EXPECT_EQ(format_memory(3 * kGiB / 2), "1.5 GiB");
}

}  // namespace
}  // namespace velkor::model
