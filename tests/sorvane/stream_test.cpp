// The stream filter: markers split over pieces, stop strings, streaming that is
// never taken back, and the top-candidate ranking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sorvane/stream.hpp"
#include "sorvane/top_candidates.hpp"

namespace velkor::sorvane {
namespace {

struct Run {
    std::string content;
    std::optional<std::string> reasoning;
    std::vector<std::string> chunks;
    bool stopped = false;
};

// Pushes the pieces through a fresh filter in order and stops early once a stop string has
// matched. Without a prompt the filter keeps its built-in markers; without streaming it gets a
// null sender, so chunks stays empty.
Run feed(const std::vector<std::string>& pieces, std::vector<std::string> stops = {},
         std::optional<std::string> prompt = std::nullopt, bool stream = true) {
    Run run;
    StreamFilter f(std::move(stops));
    if (prompt) f.set_markers(detect_reasoning_markers(*prompt));
    StreamSender sender = [&](std::string chunk) {
        run.chunks.push_back(std::move(chunk));
        return true;
    };
    for (const auto& p : pieces) {
        f.push(p, stream ? &sender : nullptr);
        if (f.stopped()) break;
    }
    // Read before finish(), which is called on the moved filter and so uses it up.
    run.stopped = f.stopped();
    auto done = std::move(f).finish(stream ? &sender : nullptr);
    run.content = done.content;
    run.reasoning = done.reasoning;
    return run;
}

// Without streaming the chunks are empty, so only streamed cases compare their sum with the
// content. Reasoning is compared as an optional: an absent one differs from an empty string.
TEST(StreamFilter, MarkersAndReasoning) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::optional<std::string> prompt;
        bool stream;
        std::string content;
        std::optional<std::string> reasoning;
    };
    // A prompt that ends in an open marker makes the output begin as reasoning, so "plan" needs no
    // opening marker of its own. A block that is never closed stays reasoning to the end, as "x"
    // does.
    const std::vector<Case> cases = {
        {"prompt opened the block", {"plan</think>answer"}, "Q<think>\n", true, "answer", "plan"},
        {"whole block in the output", {"<think>abc</think>def"}, std::nullopt, true, "def", "abc"},
        {"marker split over pieces", {"<thi", "nk>x"}, std::nullopt, true, "", "x"},
        {"close without open, nothing streamed", {"abc</think>def"}, std::nullopt, false, "def", "abc"},
        {"partial marker at the end is dropped", {"text</thi"}, std::nullopt, true, "text", std::nullopt},
        {"white-space reasoning is absent", {"<think> \n </think>ok"}, std::nullopt, true, "ok", std::nullopt},
        {"channel markers of <|turn> prompts", {"<|channel>thought", "why", "<channel|>", "so"},
         "<|turn>user\nq", true, "so", "why"},
    };
    for (const auto& c : cases) {
        const auto r = feed(c.pieces, {}, c.prompt, c.stream);
        EXPECT_EQ(r.content, c.content) << c.name;
        EXPECT_EQ(r.reasoning, c.reasoning) << c.name;
        std::string joined;
        for (const auto& ch : r.chunks) joined += ch;
        if (c.stream) {
            EXPECT_EQ(joined, r.content) << c.name;  // the chunks add up to the content
        }
    }
    // Content already streamed stays content when a stray closing marker comes.
    StreamFilter f({});
    std::vector<std::string> chunks;
    StreamSender s = [&](std::string c) {
        chunks.push_back(c);
        return true;
    };
    // "abc" has gone out through the sender here, so the later marker can no longer turn it into
    // reasoning. The marker itself is dropped, which leaves "abcdef".
    f.push("abc", &s);
    f.push("</think>def", &s);
    const auto done = std::move(f).finish(&s);
    EXPECT_EQ(done.content, "abcdef");
    EXPECT_FALSE(done.reasoning);
}

TEST(StreamFilter, StopStrings) {
    const auto r = feed({"abcEN", "D"}, {"END"});
    EXPECT_EQ(r.content, "abc");
    EXPECT_TRUE(r.stopped);
    // After "abcEN" the last three characters, as many as "END" has, are held back and only "ab"
    // goes out. The "D" completes the stop string, and "c" is then sent.
    EXPECT_EQ(r.chunks, (std::vector<std::string>{"ab", "c"}));
    // A stop string at the very start of the output does not stop the run.
    EXPECT_FALSE(feed({"END more"}, {"END"}).stopped);
    // "YX" matches at index 1 and "X" at index 2. The earlier match decides the cut; cutting at
    // "X" would leave "aY".
    EXPECT_EQ(feed({"aYX"}, {"X", "YX"}).content, "a");
    const auto markers = detect_reasoning_markers("x<|turn>y<|channel>thought  \n");
    EXPECT_EQ(markers.open, "<|channel>thought");
    EXPECT_EQ(markers.close, "<channel|>");
    // The white space after the open marker does not count, so the prompt still ends inside the
    // block.
    EXPECT_TRUE(markers.starts_inside);
    EXPECT_FALSE(detect_reasoning_markers("   ").starts_inside);
}

TEST(TopCandidates, Ranking) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The zeros stand with -0 at index 3 and +0 at index 4. A plain float comparison calls them
    // equal and would put index 3 first, so the expected order shows that the sign counts.
    const std::vector<float> row = {1.0F, 3.0F, 3.0F, -0.0F, 0.0F, nan, -2.0F};
    // A count above the row's length gives the whole row, not an error.
    const auto all = top_candidates(row, 100);
    ASSERT_EQ(all.size(), row.size());
    EXPECT_EQ(all[0].first, 5U);  // a positive NaN sorts above everything
    EXPECT_EQ(all[1].first, 1U);  // equal logits: lower index first
    EXPECT_EQ(all[2].first, 2U);
    EXPECT_EQ(all[3].first, 0U);
    EXPECT_EQ(all[4].first, 4U);  // +0 above -0
    EXPECT_EQ(all[5].first, 3U);
    EXPECT_EQ(all[6].first, 6U);
    EXPECT_TRUE(top_candidates(row, 0).empty());
    EXPECT_EQ(top_candidates(row, 2).size(), 2U);
}

}  // namespace
}  // namespace velkor::sorvane
