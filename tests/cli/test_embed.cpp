// `embed-text`, `embed-image` and `embed-video` against the fake node: per
// sub-command the exact request and the printed answer, the local checks
// that stop a command before anything is sent, the parser's refusals, and
// media files sent as base64 checked against Python's encoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Checks the three embedding command groups from typed arguments to the JSON request and back to
// the printed answer. Tables of rows give the command line, the expected method and params, the
// fake node's reply and the expected output; rows that name no method describe commands that must
// fail locally. Media rows build their expected params from this helper, so the base64 under test
// is compared with an independent encoder. Fixture files are written before the rows that mention
// them, and their temporary directory has to live until the last row has run.
std::string python_base64_of(const fs::path& file) { return python_base64(std::vector<fs::path>{file}).at(0); }

TEST(EmbedText, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Absent and zero are kept apart: without `--requested-dim` the key is sent as null, while
    // `--requested-dim 0` sends 0. 4294967295 is 2^32 - 1, the largest value accepted. The role
    // object carries one companion key, `title` for a document and `task` for a query, and an
    // option belonging to the other role is dropped without an error.
    const CommandCase rows[] = {
        {.name = "catalog: an empty object, the answer pretty in the node's order",
         .args = {"embed-text", "catalog"},
         .method = "velkor_listTextEmbeddingCatalog",
         .params = "{}",
         .reply = json::parse(R"({"models":[{"id":"bge-m3"}],"a":1})"),
         .out = "{\n  \"models\": [\n    {\n      \"id\": \"bge-m3\"\n    }\n  ],\n  \"a\": 1\n}\n"},
        {.name = "list: a string answer is quoted; the global --format changes nothing",
         .args = {"--format", "text", "embed-text", "list"},
         .method = "velkor_listTextEmbeddingModels",
         .params = "{}",
         .reply = "str",
         .out = "\"str\"\n"},
        {.name = "load",
         .args = {"embed-text", "load", "--model", "bge-m3"},
         .method = "velkor_loadTextEmbeddingModel",
         .params = R"({"model_id":"bge-m3"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "unload",
         .args = {"embed-text", "unload", "--model", "bge-m3"},
         .method = "velkor_unloadTextEmbeddingModel",
         .params = R"({"model_id":"bge-m3"})",
         .reply = true,
         .out = "true\n"},
        {.name = "run: inputs in order; absent dim null; the document role by default",
         .args = {"embed-text", "run", "--model", "m", "--input", "a", "--input", "b"},
         .method = "velkor_textEmbed",
         .params = R"({"model_id":"m","inputs":["a","b"],"requested_dim":null,"normalize":false,)"
                   R"("role":{"role":"document","title":null}})",
         .reply = json::parse(R"({"embeddings":[[0.5]]})"),
         .out = "{\n  \"embeddings\": [\n    [\n      0.5\n    ]\n  ]\n}\n"},
        {.name = "run: the query role sends its task (null) and never the title",
         .args = {"embed-text", "run", "--model", "m", "--input", "", "--requested-dim", "0", "--normalize", "--role",
                  "query", "--title", "T"},
         .method = "velkor_textEmbed",
         .params = R"({"model_id":"m","inputs":[""],"requested_dim":0,"normalize":true,)"
                   R"("role":{"role":"query","task":null}})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: the query role with a task",
         .args = {"embed-text", "run", "--model", "m", "--input", "q", "--role", "query", "--task", "tk"},
         .method = "velkor_textEmbed",
         .params = R"({"model_id":"m","inputs":["q"],"requested_dim":null,"normalize":false,)"
                   R"("role":{"role":"query","task":"tk"}})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: the document role sends its title and never the task",
         .args = {"embed-text", "run", "--model", "m", "--input", "d", "--role", "document", "--task", "tk",
                  "--title", "X", "--requested-dim", "4294967295"},
         .method = "velkor_textEmbed",
         .params = R"({"model_id":"m","inputs":["d"],"requested_dim":4294967295,"normalize":false,)"
                   R"("role":{"role":"document","title":"X"}})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: no input is refused before anything is sent",
         .args = {"embed-text", "run", "--model", "m", "--normalize", "--role", "query"},
         .status = 1,
         .err = "Error: at least one --input is required\n"},
        {.name = "a node error prints nothing on standard output",
         .args = {"embed-text", "catalog"},
         .method = "velkor_listTextEmbeddingCatalog",
         .params = "{}",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(EmbedImage, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Declared first so that it is destroyed last: the rows below hold paths into this directory,
    // and the commands open those files while the table runs.
    TempHome files;
    const fs::path image = files.path() / "img.png";
    // 1000 bytes are 333 groups of three and one byte over, so the encoding is 1336 characters
    // long and ends in two padding signs. The same bytes serve in the last similarity row as a
    // file that is not valid UTF-8.
    write_fixture(image, random_bytes(1000, 7));
    const fs::path vec_a = files.path() / "a.json";
    const fs::path vec_b = files.path() / "b.json";
    // Blank lines and inner line breaks show that the whole file is parsed as JSON. The numbers
    // mix an integer, a fraction and an exponent, and all must go out as floats: 1 becomes 1.0 and
    // -3e2 becomes -300.0.
    write_fixture(vec_a, "\n\n [1,\n 2.5, -3e2 ]\n\n");
    // An empty array is a valid embedding here. Paired with the three numbers of the other file,
    // it shows that the command sends vectors of different lengths and leaves the comparison to
    // the node.
    write_fixture(vec_b, "[]");
    // Shared by the three rows that break the rule. The rule looks at whether the options were
    // given, not at their values: 224 alone is refused, 0 and 0 together pass, and 224 alone
    // passes once a catalog id is there.
    const std::string pass_rule = "Error: pass --catalog-id, or both --input-size and --embedding-dim\n";

    // `load` leaves out the keys of options that were not typed, unlike `run`, which sends
    // `normalize` in any case. In the similarity row with two missing files only `none1.json` is
    // reported, which fixes the order of reading: image embedding first, text embedding second.
    // The row after it passes a good first file so that the second one is reached, and the UTF-8
    // complaint there comes before any JSON error. The numbers 2 and 21 are Linux's errno values
    // for a missing file and a directory.
    const CommandCase rows[] = {
        {.name = "catalog",
         .args = {"embed-image", "catalog"},
         .method = "velkor_listVisionCatalog",
         .params = "{}",
         .reply = json::array(),
         .out = "[]\n"},
        {.name = "list",
         .args = {"embed-image", "list"},
         .method = "velkor_listVisionModels",
         .params = "{}",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: both sizes, no other key",
         .args = {"embed-image", "load", "--model", "m", "--path", "/n/x.onnx", "--input-size", "224",
                  "--embedding-dim", "512"},
         .method = "velkor_loadVisionModel",
         .params = R"({"model_id":"m","path":"/n/x.onnx","input_size":224,"embedding_dim":512})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: a catalog id with one size sends what was given",
         .args = {"embed-image", "load", "--model", "m", "--path", "p", "--catalog-id", "clip-vit-b32", "--input-size",
                  "224"},
         .method = "velkor_loadVisionModel",
         .params = R"({"model_id":"m","path":"p","catalog_id":"clip-vit-b32","input_size":224})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: zero sizes pass; normalization as typed",
         .args = {"embed-image", "load", "--normalization", "whatever", "--model", "m", "--path", "p", "--input-size",
                  "0", "--embedding-dim", "0"},
         .method = "velkor_loadVisionModel",
         .params = R"({"model_id":"m","path":"p","input_size":0,"embedding_dim":0,"normalization":"whatever"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: one size alone is refused",
         .args = {"embed-image", "load", "--model", "m", "--path", "p", "--input-size", "224"},
         .status = 1,
         .err = pass_rule},
        {.name = "load: the other size alone is refused",
         .args = {"embed-image", "load", "--model", "m", "--path", "p", "--embedding-dim", "512"},
         .status = 1,
         .err = pass_rule},
        {.name = "load: no size and no catalog id is refused",
         .args = {"embed-image", "load", "--model", "m", "--path", "p", "--normalization", "clip"},
         .status = 1,
         .err = pass_rule},
        {.name = "unload",
         .args = {"embed-image", "unload", "--model", "m"},
         .method = "velkor_unloadVisionModel",
         .params = R"({"model_id":"m"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: the image as base64; normalize always present",
         .args = {"embed-image", "run", "--model", "m", "--image", image.string(), "--normalize"},
         .method = "velkor_imageEmbed",
         .params = R"({"model_id":"m","image_base64":")" + python_base64_of(image) + R"(","normalize":true})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a missing image is refused before anything is sent",
         .args = {"embed-image", "run", "--model", "m", "--image", "nope.png"},
         .status = 1,
         .err = "Error: failed to read nope.png\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {.name = "run: a directory is no image",
         .args = {"embed-image", "run", "--model", "m", "--image", files.path().string()},
         .status = 1,
         .err = "Error: failed to read " + files.path().string() + "\n\nCaused by:\n    Is a directory (os error 21)\n"},
        {.name = "similarity: numbers as floats; lengths not compared",
         .args = {"embed-image", "similarity", "--image-embedding", vec_a.string(), "--text-embedding", vec_b.string()},
         .method = "velkor_imageTextSimilarity",
         .params = R"({"image_embedding":[1.0,2.5,-300.0],"text_embedding":[]})",
         .reply = json::parse(R"({"similarity":0.1})"),
         .out = "{\n  \"similarity\": 0.1\n}\n"},
        {.name = "similarity: the first bad file ends it",
         .args = {"embed-image", "similarity", "--image-embedding", "none1.json", "--text-embedding", "none2.json"},
         .status = 1,
         .err = "Error: failed to read embedding file none1.json\n\nCaused by:\n    No such file or directory (os "
                "error 2)\n"},
        {.name = "similarity: a file that is no array of numbers",
         .args = {"embed-image", "similarity", "--image-embedding", vec_a.string(), "--text-embedding",
                  image.string()},
         .status = 1,
         .err = "Error: failed to read embedding file " + image.string() +
                "\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(EmbedVideo, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    TempHome files;
    const fs::path video = files.path() / "clip.mp4";
    // 4099 bytes leave one byte after 1366 full groups, so this encoding too ends in two padding
    // signs, at 5468 characters.
    write_fixture(video, random_bytes(4099, 11));
    write_fixture(files.path() / "empty.mp4", "");
    // A relative path is taken against the working directory.
    RunOptions in_files{.cwd = files.path()};

    // The two optional numbers are treated differently when absent: `load` omits `num_frames`
    // altogether, whereas `run` sends `frame_stride` as null. A typed 0 for `--num-frames` is
    // still sent, so zero must not be taken for "not given".
    const CommandCase rows[] = {
        {.name = "catalog",
         .args = {"embed-video", "catalog"},
         .method = "velkor_listVideoCatalog",
         .params = "{}",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "list",
         .args = {"embed-video", "list"},
         .method = "velkor_listVideoModels",
         .params = "{}",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: two keys without --num-frames",
         .args = {"embed-video", "load", "--model", "M", "--vision-model", "V"},
         .method = "velkor_loadVideoModel",
         .params = R"({"model_id":"M","vision_model_id":"V"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: --num-frames adds the third key",
         .args = {"embed-video", "load", "--num-frames", "16", "--model", "M", "--vision-model", "V"},
         .method = "velkor_loadVideoModel",
         .params = R"({"model_id":"M","vision_model_id":"V","num_frames":16})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: zero frames sent as 0",
         .args = {"embed-video", "load", "--model", "M", "--vision-model", "V", "--num-frames", "0"},
         .method = "velkor_loadVideoModel",
         .params = R"({"model_id":"M","vision_model_id":"V","num_frames":0})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "unload",
         .args = {"embed-video", "unload", "--model", "M"},
         .method = "velkor_unloadVideoModel",
         .params = R"({"model_id":"M"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: normalize false and frame_stride null by default",
         .args = {"embed-video", "run", "--model", "m", "--video", "clip.mp4"},
         .method = "velkor_videoEmbed",
         .params = R"({"model_id":"m","video_base64":")" + python_base64_of(video) +
                   R"(","normalize":false,"frame_stride":null})",
         .reply = json::parse(R"({"dim":2})"),
         .out = "{\n  \"dim\": 2\n}\n",
         .options = in_files},
        {.name = "run: an empty file is the empty text; the flag and stride given",
         .args = {"embed-video", "run", "--model", "m", "--video", "empty.mp4", "--normalize", "--frame-stride", "2"},
         .method = "velkor_videoEmbed",
         .params = R"({"model_id":"m","video_base64":"","normalize":true,"frame_stride":2})",
         .reply = json::object(),
         .out = "{}\n",
         .options = in_files},
        {.name = "run: a missing file opens no connection",
         .args = {"embed-video", "run", "--model", "m", "--video", "gone.mp4"},
         .status = 1,
         .err = "Error: failed to read gone.mp4\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {.name = "a node error prints nothing on standard output",
         .args = {"embed-video", "list"},
         .method = "velkor_listVideoModels",
         .params = "{}",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
}

// Files of every length class and any content travel as exactly the bytes
// Python's encoder gives, through both the image and the video road.
TEST(EmbedMedia, FilesGoOutAsStandardBase64) {
    TempHome files;
    // The lengths cover each remainder modulo three: 0 and 3 need no padding, 1 needs two signs,
    // and 2, 1001 and 200000 need one. The binary entry passes its length explicitly because its
    // first byte is NUL, and a plain literal would end there and give an empty string.
    const std::vector<std::string> contents = {
        "", "a", "ab", "abc", std::string("\0\xff\x80", 3), random_bytes(1001, 3), random_bytes(200000, 5)};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The index makes the names unique, `f0` to `f6`; naming by length would let the two
        // three-byte entries overwrite each other.
        paths.push_back(files.path() / ("f" + std::to_string(i)));
        write_fixture(paths.back(), contents[i]);
    }
    // One call encodes the whole list, and the results are matched to the files by position, so
    // `paths`, `contents` and `encoded` must keep the same order.
    const auto encoded = python_base64(paths);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The length labels a failure instead of the content, which may be binary or 200000 bytes
        // long.
        SCOPED_TRACE(contents[i].size());
        const fs::path& p = paths[i];
        const std::string& expected = encoded[i];
        // Checks the reference itself before it is used: base64 gives four characters for every
        // started group of three bytes, so 0 bytes give 0, 1 gives 4 and 200000 give 266668. Line
        // breaks in the encoder's output would make it longer and stop the test here.
        ASSERT_EQ(expected.size(), 4 * ((contents[i].size() + 2) / 3));
        for (const char* group : {"embed-image", "embed-video"}) {
            // The conversion to `std::string` makes this a comparison of text; two `const char*`
            // values would be compared by address.
            const bool image = std::string(group) == "embed-image";
            // A fresh node for each run keeps its request list down to that run, which the count
            // of exactly one below relies on.
            FakeNode node;
            node.on(image ? "velkor_imageEmbed" : "velkor_videoEmbed").result(json::object());
            const RunResult r = run_velkor(
                {group, "run", "--model", "m", image ? "--image" : "--video", p.string(), "--rpc", node.url()});
            ASSERT_EQ(r.status, 0) << r;
            const auto sent = node.requests();
            // Fatal on purpose, because the next line indexes the first request and must not run
            // on an empty list.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].body_json()["params"][image ? "image_base64" : "video_base64"], expected);
        }
    }
}

TEST(Embed, TheParserRefusesBeforeAnythingIsSent) {
    // `err_holds` is the piece of text that the refusal must mention, usually the offending option
    // or value, so the rows do not depend on the parser's full wording.
    struct Row {
        std::vector<std::string> args;
        std::string err_holds;
    };
    // 4294967296 is 2^32, one past the largest value the options take. A negative number appears
    // in two spellings because the refusal differs: written apart, as in `--num-frames -1`, the
    // message has to name the option, and joined with `=` it has to name the value `-1`. Role
    // names are case-sensitive, so `Query` fails, and `--normalize` takes no value, so a following
    // `true` is refused as a stray argument.
    const Row rows[] = {
        {{"embed-text", "load"}, "--model"},
        {{"embed-text", "run", "--model", "m", "--input", "a", "--role", "Query"}, "Query"},
        {{"embed-text", "run", "--model", "m", "--input", "a", "--requested-dim", "4294967296"}, "4294967296"},
        {{"embed-text", "run", "--input", "a"}, "--model"},
        {{"embed-text", "nope"}, "nope"},
        {{"embed-image", "load", "--model", "m", "--input-size", "1", "--embedding-dim", "1"}, "--path"},
        {{"embed-image", "load", "--model", "m", "--path", "p", "--input-size", "-1"}, "--input-size"},
        {{"embed-image", "load", "--model", "m", "--path", "p", "--input-size=-1"}, "-1"},
        {{"embed-image", "run", "--model", "m"}, "--image"},
        {{"embed-image", "similarity", "--image-embedding", "a"}, "--text-embedding"},
        {{"embed-video", "load", "--model", "m"}, "--vision-model"},
        {{"embed-video", "load", "--model", "m", "--vision-model", "v", "--num-frames", "-1"}, "--num-frames"},
        {{"embed-video", "load", "--model", "m", "--vision-model", "v", "--num-frames=-1"}, "-1"},
        {{"embed-video", "load", "--model", "m", "--vision-model", "v", "--num-frames", "4294967296"}, "4294967296"},
        {{"embed-video", "load", "--model", "m", "--vision-model", "v", "--num-frames", "8.5"}, "8.5"},
        {{"embed-video", "run", "--model", "m", "--video", "v", "--frame-stride", "a"}, "'a'"},
        {{"embed-video", "run", "--model", "m", "--video", "v", "--normalize", "true"}, "true"},
    };
    for (const auto& row : rows) {
        // Each row needs at least two arguments, since `at(1)` throws on fewer. The last argument
        // is added because many rows differ only there; a two-word row just repeats its second
        // word.
        SCOPED_TRACE(row.args.at(0) + " " + row.args.at(1) + " " + row.args.back());
        check_usage_error(row.args, row.err_holds);
    }
    // A group without a sub-command is run outside the table, whose label needs a second argument.
    // It must exit with 2, the status for wrong usage, not the 1 that local checks and node errors
    // give, and the usage text belongs on standard error.
    for (const char* group : {"embed-text", "embed-image", "embed-video"}) {
        const RunResult r = run_velkor({group});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_NE(r.err.find("Usage: velkor " + std::string(group)), std::string::npos) << r;
    }
    const RunResult help = run_velkor({"embed-video", "load", "-h"});
    // `rfind` with position 0 can match only at the very start, so this asks that the help begin
    // with the description. Requested help is read from standard output, unlike the usage text
    // above.
    EXPECT_EQ(help.out.rfind("Register a frame-pooling clip encoder over a loaded image encoder\n", 0), 0u) << help;
}

}  // namespace
}  // namespace velkor::test
