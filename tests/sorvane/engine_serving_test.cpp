// The continuous-batching engine on the scripted tiny model: every request's
// exact reply, its prefix cache, its bounds, and image attachments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <mtmd-helper.h>
#include <mtmd.h>

#include "model/log_capture.hpp"
#include "scripted_engine.hpp"
#include "sorvane/engine.hpp"
#include "support/tiny_media.hpp"

namespace velkor::sorvane {
namespace {

using model::testing::LogCapture;
using testing::continuation;
using testing::DecodeProbe;
using testing::Drain;
using testing::Engine;
using testing::params;
using testing::prompt_of;
using testing::ScriptedModel;
using testing::Sent;

// Runs requests through the batching engine on a model whose reply can be computed beforehand:
// continuation() goes on through the alphabet from the prompt's last byte, one token per byte.
// start() makes an engine, send() hands it a request and returns a reply to wait on plus, if asked
// for, a stream, which a Drain reads so that the engine is not held up. Besides the text, the
// tests compare token counts: DecodeProbe counts the tokens that pass through the text decode and
// LogCapture shows cache hits, which together tell reused prefixes and projector prefill from
// ordinary decoding.
TEST_F(Engine, ConcurrentStreamsEachGetTheirOwnReply) {
    struct Case {
        std::size_t streams;
        std::uint64_t slots;
        std::uint64_t batch;  // small batches spread prompts over steps and make tokens wait
    };
    // One stream leaves slots idle, and 8 streams on 4 slots make requests wait. With 32 slots and
    // a batch of 48, 32 generating requests at one token each would leave 16 places for prompt
    // tokens.
    for (const Case c : {Case{1, 4, 2048}, Case{8, 4, 64}, Case{32, 32, 48}}) {
        SCOPED_TRACE(c.streams);
        auto engine = start(c.slots, c.batch);
        struct Expect {
            std::string content;
            std::uint32_t prompt_tokens;
            bool streamed;
        };
        // Both vectors get their full size before a thread starts, so each sender writes its own
        // element without a lock and nothing is reallocated under it.
        std::vector<Expect> expected(c.streams);
        std::vector<std::optional<Sent>> sent(c.streams);
        std::vector<std::jthread> senders;
        for (std::size_t i = 0; i < c.streams; ++i) {
            // Spreads lengths, last bytes and limits without randomness. For i = 5 the prompt has
            // 3 + 185 % 150 = 38 bytes and ends in 'f', and max_tokens is 5 + 55 % 40 = 20.
            const std::string prompt = prompt_of(3 + (i * 37) % 150, i % 3 == 0 ? '\n' : static_cast<char>('a' + i % 26));
            const auto max_tokens = static_cast<std::uint32_t>(5 + (i * 11) % 40);
            // Filled in before the sender starts, since the thread reads its streamed flag. One
            // token per byte makes the prompt's size its token count.
            expected[i] = {continuation(prompt, max_tokens), static_cast<std::uint32_t>(prompt.size()), i % 2 == 0};
            // Requests arrive from several threads, at different moments.
            senders.emplace_back([&, i, prompt, max_tokens] {
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
                sent[i].emplace(send(engine, prompt, params(max_tokens), expected[i].streamed ? 4 : 0));
            });
        }
        // Destroying the jthreads joins them, so each sent[i] holds a value from here on.
        senders.clear();
        // Every stream is read at once: a reader that lags holds up the engine.
        std::vector<std::unique_ptr<Drain>> drains(c.streams);
        for (std::size_t i = 0; i < c.streams; ++i) {
            if (sent[i]->stream) drains[i] = std::make_unique<Drain>(std::move(*sent[i]->stream));
        }
        for (std::size_t i = 0; i < c.streams; ++i) {
            // A request without a stream has no drain; its empty text is not compared below.
            const std::string streamed = drains[i] ? drains[i]->text() : "";
            const EngineReply reply = sent[i]->reply.get();
            EXPECT_EQ(reply.content, expected[i].content) << "stream " << i;
            EXPECT_EQ(reply.prompt_tokens, expected[i].prompt_tokens);
            EXPECT_EQ(reply.completion_tokens, expected[i].content.size());
            EXPECT_EQ(reply.finish_reason, FinishReason::Length);
            EXPECT_FALSE(reply.top_logits);
            if (expected[i].streamed) {
                EXPECT_EQ(streamed, reply.content);
            }
        }
    }
}

TEST_F(Engine, PrefixCacheDecodesOnlyNewTokens) {
    LogCapture log("sorvane_runtime::batching");
    DecodeProbe probe;
    // The probe sees the tokens this engine decodes, so the differences taken below measure single
    // requests.
    auto engine = start(2, 2048, 8192, std::nullopt, probe.function());
    const std::string base = prompt_of(300, 'c');

    const EngineReply first = send(engine, base, params(6)).reply.get();
    ASSERT_EQ(first.content, "defghi");
    // Prefill of 300 tokens, then 5 generated tokens decoded (the sixth ends
    // the request before it is decoded).
    EXPECT_EQ(probe.decoded(), 305U);

    struct Case {
        std::string prompt;
        std::uint32_t max_tokens;
        std::uint64_t new_tokens;  // prompt tokens the cache cannot supply
        const char* log_line;
    };
    // The sixth reply token, 'i', was never decoded and so is not in the cache; that is why the
    // extension stops at "defgh".
    const std::string extended = base + "defgh" + "XYZm";  // the cached 305 tokens, then 4 new
    // Shares 200 tokens with the cached sequence and then departs from it, so the cached tail has
    // to be trimmed before the 3 new ones go in.
    const std::string diverged = base.substr(0, 200) + "qrs";
    // The order matters: the second case runs against what the first left in slot 0, whose first
    // 200 tokens are still those of base.
    for (const Case& c : {Case{extended, 4, 4, "prefix cache hit (extension, no trim needed) slot=0 reused_tokens=305"},
                          Case{diverged, 3, 3, "prefix cache hit slot=0 reused_tokens=200"}}) {
        SCOPED_TRACE(c.log_line);
        const std::uint64_t before = probe.decoded();
        const EngineReply warm = send(engine, c.prompt, params(c.max_tokens)).reply.get();
        EXPECT_EQ(warm.content, continuation(c.prompt, c.max_tokens));
        EXPECT_EQ(warm.prompt_tokens, c.prompt.size());  // the reused prefix counts
        // The last generated token ends the request undecoded, hence the minus one: 4 + 4 - 1 = 7
        // for the extension, 3 + 3 - 1 = 5 for the diverged prompt.
        EXPECT_EQ(probe.decoded() - before, c.new_tokens + c.max_tokens - 1);
        EXPECT_TRUE(log.contains(c.log_line));
    }

    // A cold engine gives the same reply for the same prompt.
    auto cold = start(1);
    EXPECT_EQ(send(cold, extended, params(4)).reply.get().content, continuation(extended, 4));
}

TEST_F(Engine, MaxTokensBoundsTheReply) {
    auto engine = start(2);
    // Zero is a valid limit: the reply is empty and still finishes with Length. One gives "n",
    // seven give "nopqrst".
    for (const std::uint32_t max_tokens : {0U, 1U, 7U}) {
        SCOPED_TRACE(max_tokens);
        Sent sent = send(engine, "count m", params(max_tokens), 4);
        // The reader must run before the reply is awaited: seven tokens do not fit a stream of 4,
        // and the engine waits on a full stream.
        Drain drain(std::move(*sent.stream));
        const EngineReply reply = sent.reply.get();
        EXPECT_EQ(reply.content, continuation("count m", max_tokens));
        EXPECT_EQ(drain.text(), reply.content);
        EXPECT_EQ(reply.completion_tokens, max_tokens);
        EXPECT_EQ(reply.prompt_tokens, 7U);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
    }
}

TEST_F(Engine, PromptLongerThanTheContextIsRefused) {
    auto engine = start(2, 2048, 256);
    struct Case {
        std::size_t length;
        std::string error;  // empty: admitted
    };
    // A prompt needs room for at least one generated token, so 256 tokens are already too many for
    // a context of 256, while 255 + 1 just fit.
    for (const Case& c : {Case{256, "Inference error: prompt of 256 tokens exceeds context window 256"},
                          Case{900, "Inference error: prompt of 900 tokens exceeds context window 256"},
                          Case{255, ""}, Case{0, "empty prompt"}}) {
        SCOPED_TRACE(c.length);
        const std::string prompt = c.length == 0 ? "" : prompt_of(c.length, 'b');
        if (c.error.empty()) {
            // Alone: the prompt and its one token fill the whole context.
            const EngineReply reply = send(engine, prompt, params(50)).reply.get();
            // 50 tokens were allowed, but the context is full after one, which is also reported as
            // Length.
            EXPECT_EQ(reply.content, "c");
            EXPECT_EQ(reply.finish_reason, FinishReason::Length);
            continue;
        }
        // A neighbour is sent first in the refused cases, to show that a refusal leaves other
        // requests alone.
        Sent other = send(engine, "fine t", params(4));
        Sent sent = send(engine, prompt, params(50));
        EXPECT_EQ(error_of(sent.reply), c.error);
        EXPECT_EQ(other.reply.get().content, "uvwx");
    }
}

// Media markers, attachments and what the tiny projector makes of them: an
// image of any size becomes (32 / 8)^2 = 16 embeddings.
const std::string kMarker = mtmd_default_marker();
constexpr std::uint32_t kImageTokens = 16;

// The picture's size has no bearing on the token counts below.
std::vector<std::uint8_t> png() { return test::tiny_png(12, 9); }

TEST_F(Engine, MediaRequestsTheEngineCannotTakeAreRefused) {
    using Media = std::vector<std::vector<std::uint8_t>>;
    const std::vector<std::uint8_t> not_an_image = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '!'};
    // projector says whether the engine is started with one; an empty error means that the request
    // must be served.
    struct Case {
        const char* name;
        bool projector;
        std::string prompt;
        Media media;
        std::string error;
    };
    // Both prompts end in a newline, so there is text after the last marker and the reply starts
    // at 'a'.
    const std::string one = "look " + kMarker + " here\n";
    const std::string two = "look " + kMarker + " and " + kMarker + "\n";
    // Attachments are numbered from 0 in the messages: "attachment 1" is the second one, placed
    // after a valid image so that the index is tested too.
    for (const Case& c :
         {Case{"no projector", false, one, {png()},
               "Inference error: this model is served text-only: it has no projector, so it cannot take image or "
               "audio attachments"},
          Case{"bytes that are no image", true, two, {png(), not_an_image},
               "Inference error: attachment 1 could not be decoded: Bitmap creation returned null"},
          Case{"audio without an audio tower", true, two, {png(), test::tiny_wav(1600)},
               "Inference error: attachment 1 is audio, which this projector has no tower for"},
          Case{"more attachments than markers", true, one, {png(), png()},
               "Inference error: multimodal tokenization failed: Number of bitmaps does not match number of markers"},
          Case{"more markers than attachments", true, two, {png()},
               "Inference error: multimodal tokenization failed: Number of bitmaps does not match number of markers"},
          // mtmd gives no logits for an attachment: nothing to sample from.
          Case{"prompt ending with an attachment", true, "look " + kMarker, {png()},
               "Inference error: the prompt ends with an attachment: a multimodal prompt needs text after its last "
               "media marker"},
          Case{"markers without attachments are text", true, one, {}, ""}}) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, because the projector is fixed when the engine starts.
        auto engine = start(2, 2048, 8192, std::nullopt, {}, c.projector);
        Sent other = send(engine, "fine t", params(4));
        Sent sent = send(engine, c.prompt, params(3), 0, c.media);
        if (c.error.empty()) {
            const EngineReply reply = sent.reply.get();
            EXPECT_EQ(reply.content, "abc");
            EXPECT_EQ(reply.prompt_tokens, c.prompt.size());  // one token per byte, the marker's too
        } else {
            EXPECT_EQ(error_of(sent.reply), c.error);
        }
        // The text request sent beforehand gets its full reply, whether the media request was
        // refused or served.
        EXPECT_EQ(other.reply.get().content, "uvwx");
    }
}

TEST_F(Engine, MediaRequestIsPrefilledThroughTheProjector) {
    mtmd_context* projector = ScriptedModel::projector();
    // Without vision the image counts below would mean nothing, so the test stops here. The
    // missing audio tower is what the audio refusal above relies on.
    ASSERT_TRUE(mtmd_support_vision(projector));
    EXPECT_FALSE(mtmd_support_audio(projector));
    struct Case {
        std::string prompt;
        std::size_t images;
        std::uint32_t max_tokens;
    };
    // One image in the middle of the text, then two side by side at the very start with no text
    // before or between them.
    for (const Case& c : {Case{"what is in " + kMarker + "? answer k", 1, 5},
                          Case{kMarker + kMarker + " compare them\n", 2, 30}}) {
        SCOPED_TRACE(c.prompt);
        const std::vector<std::vector<std::uint8_t>> media(c.images, png());
        // The prompt as the projector splits it: text tokens and image chunks.
        std::uint32_t chunk_tokens = 0;
        {
            // bitmaps owns the decoded images, while views holds the plain pointers that
            // mtmd_tokenize takes, in the same order. The owners have to outlive that call.
            std::vector<std::unique_ptr<mtmd_bitmap, decltype(&mtmd_bitmap_free)>> bitmaps;
            std::vector<const mtmd_bitmap*> views;
            for (const auto& m : media) {
                bitmaps.emplace_back(
                    mtmd_helper_bitmap_init_from_buf(projector, m.data(), m.size(), false, mtmd_helper_init_opt_default())
                        .bitmap,
                    &mtmd_bitmap_free);
                ASSERT_TRUE(bitmaps.back());
                views.push_back(bitmaps.back().get());
            }
            std::unique_ptr<mtmd_input_chunks, decltype(&mtmd_input_chunks_free)> chunks(mtmd_input_chunks_init(),
                                                                                         &mtmd_input_chunks_free);
            // Borrows the prompt's bytes. The two flags ask for special tokens to be added and
            // parsed.
            const mtmd_input_text text{c.prompt.c_str(), c.prompt.size(), true, true};
            ASSERT_EQ(mtmd_tokenize(projector, chunks.get(), &text, views.data(), views.size()), 0);
            chunk_tokens = static_cast<std::uint32_t>(mtmd_helper_get_n_tokens(chunks.get()));
        }
        // Each marker gives way to an image's embeddings. The first prompt has 11 + 10 text bytes
        // and one image, 21 + 16 = 37 tokens; the second has 14 and two images, 14 + 32 = 46.
        const std::size_t text_bytes = c.prompt.size() - c.images * kMarker.size();
        EXPECT_EQ(chunk_tokens, text_bytes + c.images * kImageTokens);

        DecodeProbe probe;
        auto engine = start(2, 2048, 8192, std::nullopt, probe.function(), true);
        // A streamed text request runs beside the media request, to show that projector prefill
        // and text decoding do not disturb each other.
        Sent other = send(engine, "beside m", params(6), 2);
        Drain drain(std::move(*other.stream));
        Sent sent = send(engine, c.prompt, params(c.max_tokens), 0, media);
        const EngineReply reply = sent.reply.get();
        // The reply follows the last text byte: the image embeddings went in
        // without disturbing the scripted text.
        EXPECT_EQ(reply.content, continuation(c.prompt, c.max_tokens));
        // The engine must count the prompt just as the separate tokenization above did, embeddings
        // included.
        EXPECT_EQ(reply.prompt_tokens, chunk_tokens);
        EXPECT_EQ(reply.completion_tokens, c.max_tokens);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
        EXPECT_EQ(other.reply.get().content, "nopqrs");
        EXPECT_EQ(drain.text(), "nopqrs");
        // Only the generated tokens went through the text decode: the prompt,
        // its text too, went through the projector's evaluation.
        EXPECT_EQ(probe.decoded(), std::uint64_t{8 + 5} + (c.max_tokens - 1));
    }
}

TEST_F(Engine, MediaRequestNeitherReusesNorLeavesACachedPrefix) {
    LogCapture log("sorvane_runtime::batching");
    DecodeProbe probe;
    // With a single slot the requests follow each other in the same place, so a miss cannot come
    // from landing in another slot.
    auto engine = start(1, 2048, 8192, std::nullopt, probe.function(), true);
    const std::string base = prompt_of(200, 'c');
    EXPECT_EQ(send(engine, base, params(4)).reply.get().content, "defg");
    EXPECT_EQ(probe.decoded(), 200U + 3U);

    // The media prompt starts with the cached text, yet is prefilled whole
    // through the projector.
    const std::string with_image = base + "defg" + kMarker + "h";
    std::uint64_t before = probe.decoded();
    const EngineReply media = send(engine, with_image, params(5), 0, {png()}).reply.get();
    EXPECT_EQ(media.content, "ijklm");
    // 200 + 4 + 1 text bytes plus the image's 16 make 221, though 203 of these tokens were in the
    // cache.
    EXPECT_EQ(media.prompt_tokens, 205U + kImageTokens);
    EXPECT_EQ(probe.decoded() - before, 4U);
    // The log covers the whole test, so this has to be checked before the last request, which is
    // meant to hit.
    EXPECT_FALSE(log.contains("prefix cache hit"));

    // Nothing of it stays behind for the slot: a text request that shares its
    // start decodes its whole prompt.
    before = probe.decoded();
    // Shares its first 204 bytes with the media prompt. The count of 205 prompt tokens and 1
    // generated one shows that none of them was reused.
    EXPECT_EQ(send(engine, base + "defgx", params(2)).reply.get().content, "yz");
    EXPECT_EQ(probe.decoded() - before, 205U + 1U);
    EXPECT_FALSE(log.contains("prefix cache hit"));
    // That text request's own prefix is cached again.
    before = probe.decoded();
    // The slot now holds 205 prompt tokens and the decoded 'y', 206 in all. Of this prompt's 207
    // tokens only 'q' is new, and one generated token is decoded after it.
    EXPECT_EQ(send(engine, base + "defgxyq", params(2)).reply.get().content, "rs");
    EXPECT_EQ(probe.decoded() - before, 1U + 1U);
    EXPECT_TRUE(log.contains("prefix cache hit (extension, no trim needed) slot=0 reused_tokens=206"));
}

}  // namespace
}  // namespace velkor::sorvane
