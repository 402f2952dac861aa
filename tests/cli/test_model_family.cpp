// `segment`, `text-segment`, `detect`, `transcribe` and `forecast` against
// the fake node: per sub-command the exact request and the printed answer,
// the local checks that stop a command before anything is sent, the
// parser's refusals, and a node that answers with an error or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Runs the media and forecast commands against a scripted node and compares the exact JSON
// request, the printed answer and the exit status. Most tests are tables of cases handed to a
// shared check: a case that names a method expects that request, and one without a method expects
// the command to stop by itself. Local failures and node errors exit with 1, while command lines
// the parser refuses exit with 2. Input files are written to a temporary directory before the
// table is built, since the cases hold their paths. This type pairs a command group with the word
// its method names use.
struct Family {
    std::string group;
    std::string word;  // the family word of the method names
};

// The word cannot be worked out from the group: "transcribe" uses "Audio", which gives
// velkor_listAudioCatalog, velkor_listAudioModels and velkor_unloadAudioModel. The loop below
// builds its method names from this table, so a new group with the same three sub-commands needs
// just a row here.
const Family kFamilies[] = {
    {"segment", "Segmentation"}, {"text-segment", "TextSegmentation"}, {"detect", "Detection"},
    {"transcribe", "Audio"},     {"forecast", "Forecast"},
};

// catalog, list and unload are the same call in every group but for the
// family word; every answer is printed whole, in the node's key order.
TEST(ModelFamily, CatalogListAndUnloadOfEveryGroup) {
    for (const auto& f : kFamilies) {
        // Built anew for each family because names, arguments and methods depend on it. The
        // catalog answer has "z" before "a" to show that keys are printed in the order received,
        // not sorted. The two listings send an empty object as their parameters, not an empty
        // list. An empty model id is passed on, so judging it is left to the node.
        const CommandCase rows[] = {
            {.name = f.group + " catalog",
             .args = {f.group, "catalog"},
             .method = "velkor_list" + f.word + "Catalog",
             .params = "{}",
             .reply = json::parse(R"({"z":1,"a":[{"id":"x"}]})"),
             .out = "{\n  \"z\": 1,\n  \"a\": [\n    {\n      \"id\": \"x\"\n    }\n  ]\n}\n"},
            {.name = f.group + " list",
             .args = {f.group, "list"},
             .method = "velkor_list" + f.word + "Models",
             .params = "{}",
             .reply = json::array(),
             .out = "[]\n"},
            {.name = f.group + " unload: an empty model id is sent as it is",
             .args = {f.group, "unload", "--model", ""},
             .method = "velkor_unload" + f.word + "Model",
             .params = R"({"model_id":""})",
             .reply = json::object(),
             .out = "{}\n"},
            {.name = f.group + " a node error: nothing on standard output, status 1",
             .args = {f.group, "list"},
             .method = "velkor_list" + f.word + "Models",
             .params = "{}",
             .error = kNodeBoom,
             .status = 1,
             .err = "Error: RPC error [-32000]: boom\n"},
        };
        for (const auto& row : rows) check(row);

        // A dead node is a failure too.
        check_dead_node({f.group, "catalog"});

        // The group alone shows its help as a usage error.
        const RunResult empty = run_velkor({f.group});
        // Status 2 marks a usage error, unlike the 1 of the node error above, so scripts can tell
        // a wrong command line from a failed call.
        EXPECT_EQ(empty.status, 2) << empty;
        EXPECT_NE(empty.err.find("Usage: velkor " + f.group), std::string::npos) << empty;
    }
}

TEST(Segment, LoadAndRunSendTheirParams) {
    // Used as a scratch directory for the input files. It is declared before the cases and so
    // outlives them; the paths they hold must still exist when the checks run.
    TempHome files;
    const fs::path image = files.path() / "img.png";
    // Four bytes, so the encoding needs padding: the first three become "iVBO" and the last one
    // "Rw==", together the "iVBORw==" expected in the request.
    write_fixture(image, "\x89PNG");
    const fs::path prompts = files.path() / "p.json";
    // Key order and values travel as the file has them; layout does not.
    write_fixture(prompts, " [ {\"y\": 310, \"type\": \"point\",\n \"x\": 412.5, \"is_foreground\": true} ]\n");
    const fs::path object = files.path() / "o.json";
    // A valid JSON object where a list of prompts is usual. It is sent unchanged, which shows that
    // the command checks the syntax of the file and not its shape.
    write_fixture(object, "{\"a\":[]}");
    const fs::path empty = files.path() / "empty.json";
    write_fixture(empty, "");
    const fs::path blank = files.path() / "blank.json";
    // White space alone holds no JSON value, so this fails just as the empty file does.
    write_fixture(blank, " \n\t");
    const fs::path unfinished = files.path() / "u.json";
    write_fixture(unfinished, "[{\"type\":\"box\"");
    const fs::path bom = files.path() / "bom.json";
    // Without its three leading bytes the file would be a valid empty list, so the refusal rests
    // on the byte-order mark alone.
    write_fixture(bom, "\xef\xbb\xbf[]");
    const fs::path utf16 = files.path() / "utf16.json";
    // The length is passed because the text holds zero bytes, and a plain literal would end at the
    // first one. The six bytes are a UTF-16 mark and "[]". The byte 0xff cannot occur in UTF-8, so
    // the command fails while reading the text and not while parsing it.
    write_fixture(utf16, std::string("\xff\xfe[\0]\0", 6));
    const fs::path empty_image = files.path() / "empty.png";
    write_fixture(empty_image, "");
    // Nothing creates this file. Passing it as the image shows how far a command gets before it
    // opens the image.
    const std::string missing = (files.path() / "missing.json").string();
    // The shape needs a catalog id, or a family together with an input size. The test is whether
    // an option was given, not what it holds: an empty id with a size of 0 passes and both are
    // sent. A family alone or a size alone fails, even at 4294967295, the largest value the parser
    // takes.
    const std::string presence = "Error: pass --catalog-id, or both --family and --input-size\n";
    // Ends at the "Caused by" line, so the parser's own wording is not written into these cases.
    const std::string not_json = "Error: prompts file is not valid JSON\n\nCaused by:\n";

    // Keys in the request follow a fixed order, whatever order the options were typed in. For a
    // run, the steps are to read the prompts, parse them, then read the image: with both files
    // missing the prompts are reported, and an empty prompts file is reported even though the
    // image is missing as well. Swapping those steps changes which error the user sees.
    const CommandCase rows[] = {
        {.name = "load by catalog id",
         .args = {"segment", "load", "--model", "m", "--encoder-path", "/n/e.onnx", "--decoder-path", "/n/d.onnx",
                  "--catalog-id", "sam2-base"},
         .method = "velkor_loadSegmentationModel",
         .params = R"({"model_id":"m","encoder_path":"/n/e.onnx","decoder_path":"/n/d.onnx","catalog_id":"sam2-base"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load by family and size, typed in another order",
         .args = {"segment", "load", "--input-size", "1024", "--family", "sam2", "--decoder-path", "d",
                  "--encoder-path", "e", "--model", "m"},
         .method = "velkor_loadSegmentationModel",
         .params = R"({"model_id":"m","encoder_path":"e","decoder_path":"d","family":"sam2","input_size":1024})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: an empty catalog id and a size of 0 count as given",
         .args = {"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--catalog-id", "",
                  "--input-size", "0"},
         .method = "velkor_loadSegmentationModel",
         .params = R"({"model_id":"m","encoder_path":"e","decoder_path":"d","catalog_id":"","input_size":0})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: neither way of naming the shape",
         .args = {"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d"},
         .status = 1,
         .err = presence},
        {.name = "load: a family alone",
         .args = {"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--family", "sam1"},
         .status = 1,
         .err = presence},
        {.name = "load: a size alone",
         .args = {"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--input-size",
                  "4294967295"},
         .status = 1,
         .err = presence},
        {.name = "run: prompts as the file has them",
         .args = {"segment", "run", "--model", "m", "--image", image.string(), "--prompts", prompts.string()},
         .method = "velkor_segment",
         .params = R"({"model_id":"m","image_base64":"iVBORw==","prompts":[{"y":310,"type":"point","x":412.5,)"
                   R"("is_foreground":true}]})",
         .reply = json::parse(R"({"masks":[]})"),
         .out = "{\n  \"masks\": []\n}\n"},
        {.name = "run: any JSON value is sent; an empty image is the empty string",
         .args = {"segment", "run", "--model", "m", "--image", empty_image.string(), "--prompts", object.string()},
         .method = "velkor_segment",
         .params = R"({"model_id":"m","image_base64":"","prompts":{"a":[]}})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a missing prompts file is reported before the (also missing) image",
         .args = {"segment", "run", "--model", "m", "--image", missing, "--prompts", missing},
         .status = 1,
         .err = "Error: failed to read prompts file " + missing + "\n\nCaused by:\n"},
        {.name = "run: a prompts file that is not UTF-8",
         .args = {"segment", "run", "--model", "m", "--image", image.string(), "--prompts", utf16.string()},
         .status = 1,
         .err = "Error: failed to read prompts file " + utf16.string() + "\n\nCaused by:\n"},
        {.name = "run: an empty prompts file",
         .args = {"segment", "run", "--model", "m", "--image", missing, "--prompts", empty.string()},
         .status = 1,
         .err = not_json},
        {.name = "run: a prompts file of white space",
         .args = {"segment", "run", "--model", "m", "--image", image.string(), "--prompts", blank.string()},
         .status = 1,
         .err = not_json},
        {.name = "run: an unfinished list",
         .args = {"segment", "run", "--model", "m", "--image", image.string(), "--prompts", unfinished.string()},
         .status = 1,
         .err = not_json},
        {.name = "run: a byte-order mark",
         .args = {"segment", "run", "--model", "m", "--image", image.string(), "--prompts", bom.string()},
         .status = 1,
         .err = not_json},
        {.name = "run: a valid prompts file and a missing image",
         .args = {"segment", "run", "--model", "m", "--image", missing, "--prompts", prompts.string()},
         .status = 1,
         .err = "Error: failed to read " + missing + "\n\nCaused by:\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(TextSegment, LoadAndRunSendTheirParams) {
    TempHome files;
    const fs::path image = files.path() / "img.png";
    // Three bytes encode to "YWJj" without padding.
    write_fixture(image, "abc");
    const std::string img = image.string();
    const std::string missing = (files.path() / "nope.png").string();
    // Given when the box does not split into four parts. The count is checked before the parts are
    // read: an empty box is one part and "1,2,3,4," is five, and both get this message instead of
    // a complaint about an empty number.
    const std::string count = "Error: --box expects four comma-separated floats: cx,cy,w,h\n";
    // Opens the object and leaves it unclosed; a case adds its box, its threshold and the closing
    // brace.
    const std::string head = R"({"model_id":"m","image_base64":"YWJj","text_prompt":"dog",)";

    // Numbers are read in single precision and sent as doubles, so 0.3 goes out as
    // 0.30000001192092896 while 0.5 is exact. The long value lies just above 1 + 2^-24, the
    // midpoint between 1 and the next float. Read directly, it rounds up to 1.0000001192092896;
    // read as a double first, it would land on the midpoint and then fall to 1.0. Values that are
    // not finite become null, since JSON has no form for them.
    const CommandCase rows[] = {
        {.name = "load",
         .args = {"text-segment", "load", "--model", "sam3-vit-h"},
         .method = "velkor_loadTextSegmentationModel",
         .params = R"({"model_id":"sam3-vit-h"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: no box is null; the threshold defaults to 0.5",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "dog"},
         .method = "velkor_textSegment",
         .params = head + R"("box_prompt":null,"score_threshold":0.5})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: the box's floats widened from single precision, in cx, cy, w, h order",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "dog", "--box", "0.5,0.5,0.3,0.4",
                  "--score-threshold", "0.3"},
         .method = "velkor_textSegment",
         .params = head + R"("box_prompt":{"cx":0.5,"cy":0.5,"w":0.30000001192092896,"h":0.4000000059604645},)"
                          R"("score_threshold":0.30000001192092896})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a value just above the midpoint of two floats rounds once, up to the upper one",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "dog", "--box",
                  "1.0000000596046447753906251,0,0,0", "--score-threshold", "1.0000000596046447753906251"},
         .method = "velkor_textSegment",
         .params = head + R"("box_prompt":{"cx":1.0000001192092896,"cy":0.0,"w":0.0,"h":0.0},)"
                          R"("score_threshold":1.0000001192092896})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: parts are trimmed; no range check; non-finite values are null",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "dog", "--box", " nan , 1 ,inf,-1 ",
                  "--score-threshold", "NaN"},
         .method = "velkor_textSegment",
         .params = head + R"("box_prompt":{"cx":null,"cy":1.0,"w":null,"h":-1.0},"score_threshold":null})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: an empty label; a threshold above 1",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "", "--score-threshold", "1.5"},
         .method = "velkor_textSegment",
         .params = R"({"model_id":"m","image_base64":"YWJj","text_prompt":"","box_prompt":null,"score_threshold":1.5})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: three parts",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", "0.5,0.5,0.3"},
         .status = 1,
         .err = count},
        {.name = "run: a trailing comma makes five parts",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", "1,2,3,4,"},
         .status = 1,
         .err = count},
        {.name = "run: an empty box is one part",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", ""},
         .status = 1,
         .err = count},
        {.name = "run: an empty part",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", "0.5,,0.3,0.4"},
         .status = 1,
         .err = "Error: invalid float in --box: cannot parse float from empty string\n"},
        {.name = "run: the first bad part decides",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", "0.5,abc,0.3,"},
         .status = 1,
         .err = "Error: invalid float in --box: invalid float literal\n"},
        {.name = "run: an inner space",
         .args = {"text-segment", "run", "--model", "m", "--image", img, "--text", "d", "--box", "0 .4,abc,0.3,x"},
         .status = 1,
         .err = "Error: invalid float in --box: invalid float literal\n"},
        {.name = "run: the image is read before the box is looked at",
         .args = {"text-segment", "run", "--model", "m", "--image", missing, "--text", "d", "--box", "x"},
         .status = 1,
         .err = "Error: failed to read " + missing + "\n\nCaused by:\n"},
    };
    // Among the box errors, the first bad part from the left decides: "0.5,abc,0.3," has four
    // parts, and "abc" is reported before the empty last one. Spaces around a part are trimmed,
    // but one inside it is an error. The case with the missing image holds an equally bad box,
    // which shows that the image is read first.
    for (const auto& row : rows) check(row);
}

TEST(Detect, LoadAndRunSendTheirParams) {
    TempHome files;
    const fs::path image = files.path() / "img.jpg";
    // Four bytes, encoded as "YWJj" and "ZA==".
    write_fixture(image, "abcd");
    // Unlike segmentation, loading without a catalog id needs three options here, the class count
    // included. A family and a size without it stop the command before a request is made.
    const std::string presence = "Error: pass --catalog-id, or all of --family, --input-size and --num-classes\n";
    // The required options alone. Used as it stands it is also the case with nothing optional, so
    // an option added here would change that case as well.
    const std::vector<std::string> base = {"detect", "load", "--model", "m", "--path", "/n/d.onnx"};
    auto with = [&](std::vector<std::string> more) {
        // Works on a copy, so the shared base stays the same from one case to the next.
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };

    // Without the option the threshold is 0.25, which single precision holds exactly, so it goes
    // out unchanged. The infinite threshold is attached with an equals sign because it begins with
    // a dash and would otherwise look like an option; it is accepted and sent as null.
    const CommandCase rows[] = {
        {.name = "load by catalog id",
         .args = with({"--catalog-id", "rf-detr-medium"}),
         .method = "velkor_loadDetectionModel",
         .params = R"({"model_id":"m","path":"/n/d.onnx","catalog_id":"rf-detr-medium"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load by family, size and classes",
         .args = with({"--num-classes", "90", "--input-size", "640", "--family", "rf_detr"}),
         .method = "velkor_loadDetectionModel",
         .params = R"({"model_id":"m","path":"/n/d.onnx","family":"rf_detr","input_size":640,"num_classes":90})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: without the class count", .args = with({"--family", "x", "--input-size", "1"}), .status = 1,
         .err = presence},
        {.name = "load: nothing optional", .args = base, .status = 1, .err = presence},
        {.name = "run: the default threshold",
         .args = {"detect", "run", "--model", "m", "--image", image.string()},
         .method = "velkor_detect",
         .params = R"({"model_id":"m","image_base64":"YWJjZA==","score_threshold":0.25})",
         .reply = json::parse(R"({"boxes":[]})"),
         .out = "{\n  \"boxes\": []\n}\n"},
        {.name = "run: a threshold widened from single precision; infinity is null",
         .args = {"detect", "run", "--model", "m", "--image", image.string(), "--score-threshold=-Infinity"},
         .method = "velkor_detect",
         .params = R"({"model_id":"m","image_base64":"YWJjZA==","score_threshold":null})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a missing image sends nothing",
         .args = {"detect", "run", "--model", "m", "--image", "/nonexistent/x"},
         .status = 1,
         .err = "Error: failed to read /nonexistent/x\n\nCaused by:\n"},
    };
    for (const auto& row : rows) check(row);
}

TEST(Transcribe, LoadAndRunSendTheirParams) {
    TempHome files;
    const fs::path audio = files.path() / "a.wav";
    // The four bytes encode to "UklG" and "Rg==".
    write_fixture(audio, "RIFF");
    const fs::path silent = files.path() / "s.wav";
    // An empty recording is not refused; it goes out as an empty string.
    write_fixture(silent, "");

    // Loading and running treat absent options differently. A load leaves them out of the request,
    // while a run sends null for a missing language or temperature and false for missing
    // timestamps. An empty language is still sent as "", so it differs from an absent one, but an
    // infinite temperature becomes null and looks the same as none. A load needs a catalog id or a
    // family; a tokenizer path does not stand in for either.
    const CommandCase rows[] = {
        {.name = "load: every option, in table order whatever the typed order",
         .args = {"transcribe", "load", "--target-lang", "de", "--source-lang", "en", "--max-audio-seconds", "30",
                  "--whisper-variant", "distil-en", "--vocab-path", "v", "--preprocessor-path", "p",
                  "--tokenizer-path", "t", "--family", "canary", "--catalog-id", "c", "--decoder-path", "d",
                  "--encoder-path", "e", "--model", "m"},
         .method = "velkor_loadAudioModel",
         .params = R"({"model_id":"m","encoder_path":"e","decoder_path":"d","catalog_id":"c","family":"canary",)"
                   R"("tokenizer_path":"t","preprocessor_path":"p","vocab_path":"v","whisper_variant":"distil-en",)"
                   R"("max_audio_seconds":30,"source_lang":"en","target_lang":"de"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: an empty family counts as given",
         .args = {"transcribe", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--family", ""},
         .method = "velkor_loadAudioModel",
         .params = R"({"model_id":"m","encoder_path":"e","decoder_path":"d","family":""})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: neither a catalog id nor a family",
         .args = {"transcribe", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d",
                  "--tokenizer-path", "t"},
         .status = 1,
         .err = "Error: pass --catalog-id or --family\n"},
        {.name = "run: absent language and temperature are null; no timestamps is false",
         .args = {"transcribe", "run", "--model", "m", "--audio", audio.string()},
         .method = "velkor_transcribe",
         .params = R"({"model_id":"m","audio_base64":"UklGRg==","language":null,"timestamps":false,"temperature":null})",
         .reply = "hello",
         .out = "\"hello\"\n"},
        {.name = "run: every option; the temperature widened from single precision",
         .args = {"transcribe", "run", "--model", "m", "--audio", silent.string(), "--language", "", "--timestamps",
                  "--temperature", "0.2"},
         .method = "velkor_transcribe",
         .params = R"({"model_id":"m","audio_base64":"","language":"","timestamps":true,)"
                   R"("temperature":0.20000000298023224})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a temperature of 1 is written 1.0, an infinite one is null",
         .args = {"transcribe", "run", "--model", "m", "--audio", audio.string(), "--temperature", "inf"},
         .method = "velkor_transcribe",
         .params = R"({"model_id":"m","audio_base64":"UklGRg==","language":null,"timestamps":false,"temperature":null})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: a temperature of 1",
         .args = {"transcribe", "run", "--model", "m", "--audio", audio.string(), "--temperature", "1"},
         .method = "velkor_transcribe",
         .params = R"({"model_id":"m","audio_base64":"UklGRg==","language":null,"timestamps":false,"temperature":1.0})",
         .reply = json::object(),
         .out = "{}\n"},
    };
    // The plain string answer is printed with its quotes, because the output is the JSON value and
    // not its text.
    for (const auto& row : rows) check(row);
}

TEST(Forecast, LoadAndRunSendTheirParams) {
    TempHome files;
    const fs::path series = files.path() / "s.json";
    // Line breaks, a tab and an exponent are all valid JSON here. The numbers are sent as doubles,
    // so 1 becomes 1.0 and 3e2 becomes 300.0.
    write_fixture(series, "[1,\n 2.5,\n\t3e2]\n");
    const fs::path empty_array = files.path() / "e.json";
    // Valid JSON, but a series without values counts as no series: it gets the message about
    // missing options, not the one about a bad file.
    write_fixture(empty_array, " [] ");
    // Both numbers are needed when there is no catalog id. Zero counts as given, as do an empty
    // catalog id and an empty output name.
    const std::string load_rule = "Error: pass --catalog-id, or both --context-length and --max-horizon\n";
    const std::string not_numbers = "Error: context file must be a JSON array of numbers\n\nCaused by:\n";
    const std::string run_rule = "Error: pass --context or --context-file\n";
    // Texts that are not an array of plain numbers. A numeric string, a null and a nested list are
    // not converted, and an object is not searched for its history. Text after the closing bracket
    // spoils the file. 1e400 is well-formed but beyond the largest double, about 1.8e308, so it is
    // refused and not turned into infinity.
    const std::vector<std::pair<std::string, std::string>> bad_files = {
        {"string", R"([1,"2"])"}, {"null", "[1,null]"},        {"nested", "[[1]]"},
        {"object", R"({"history":[1]})"}, {"trailing", "[1] x"}, {"empty", ""},
        {"too large", "[1e400]"},
    };
    // A vector and not an array, because the bad files are added below. Values from repeated
    // options, from several words and from comma lists join into one series in typed order.
    // Quantiles stay in double precision, so 0.1 goes out as 0.1, unlike the single-precision
    // thresholds of the other groups. No quantiles are sent as an empty list, while a missing
    // frequency is left out. The largest frequency must remain an integer, since a double would
    // round 18446744073709551615 up by one.
    std::vector<CommandCase> rows = {
        {.name = "load by catalog id",
         .args = {"forecast", "load", "--model", "m", "--path", "rel/f.onnx", "--catalog-id", "tirex-35m"},
         .method = "velkor_loadForecastModel",
         .params = R"({"model_id":"m","path":"rel/f.onnx","catalog_id":"tirex-35m"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: the table's order whatever the typed order",
         .args = {"forecast", "load", "--batch-size", "1", "--path", "p", "--model", "m", "--max-horizon", "128",
                  "--context-length", "512"},
         .method = "velkor_loadForecastModel",
         .params = R"({"model_id":"m","path":"p","context_length":512,"max_horizon":128,"batch_size":1})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: everything, an empty output name and zeros",
         .args = {"forecast", "load", "--model", "m", "--path", "p", "--catalog-id", "", "--context-length", "0",
                  "--max-horizon", "4294967295", "--output-name", "", "--batch-size", "0"},
         .method = "velkor_loadForecastModel",
         .params = R"({"model_id":"m","path":"p","catalog_id":"","context_length":0,"max_horizon":4294967295,)"
                   R"("output_name":"","batch_size":0})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "load: the context length alone",
         .args = {"forecast", "load", "--model", "m", "--path", "p", "--context-length", "1"},
         .status = 1,
         .err = load_rule},
        {.name = "load: the horizon alone",
         .args = {"forecast", "load", "--model", "m", "--path", "p", "--max-horizon", "1"},
         .status = 1,
         .err = load_rule},
        {.name = "run: the series as doubles, no quantiles, no frequency",
         .args = {"forecast", "run", "--model", "m", "--horizon", "24", "--context", "1,2,3"},
         .method = "velkor_forecast",
         .params = R"({"model_id":"m","history":[1.0,2.0,3.0],"horizon":24,"quantiles":[]})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: repeated and several words give one list in order; fixed key order",
         .args = {"forecast", "run", "--frequency-seconds", "18446744073709551615", "--quantile", "0.1,0.5", "0.9",
                  "--context", "1,2", "--context", "3", "4", "--model", "m", "--horizon", "0"},
         .method = "velkor_forecast",
         .params = R"({"model_id":"m","history":[1.0,2.0,3.0,4.0],"horizon":0,"quantiles":[0.1,0.5,0.9],)"
                   R"("frequency_seconds":18446744073709551615})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: an attached negative value; non-finite values are null",
         .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--context=-1.5,nan", "--quantile", "inf,2"},
         .method = "velkor_forecast",
         .params = R"({"model_id":"m","history":[-1.5,null],"horizon":1,"quantiles":[null,2.0]})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: the series from a file",
         .args = {"forecast", "run", "--model", "m", "--horizon", "4294967295", "--context-file", series.string(),
                  "--frequency-seconds", "0"},
         .method = "velkor_forecast",
         .params = R"({"model_id":"m","history":[1.0,2.5,300.0],"horizon":4294967295,"quantiles":[],)"
                   R"("frequency_seconds":0})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "run: no series at all, whatever --rpc names",
         .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--rpc", "http://256.0.0.1:1"},
         .status = 1,
         .err = run_rule,
         .no_rpc = true},
        {.name = "run: an empty array in the file",
         .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--context-file", empty_array.string()},
         .status = 1,
         .err = run_rule},
        {.name = "run: a missing file",
         .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--context-file", "no/such.json"},
         .status = 1,
         .err = "Error: failed to read context file no/such.json\n\nCaused by:\n"},
        {.name = "run: an empty file name",
         .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--context-file", ""},
         .status = 1,
         .err = "Error: failed to read context file \n\nCaused by:\n"},
    };
    for (const auto& [what, text] : bad_files) {
        // The number of cases so far makes the file name unique, since the table grows by one on
        // each pass: the first is bad-13.json, the next bad-14.json. A fixed name would leave the
        // cases sharing the last text written.
        const fs::path p = files.path() / ("bad-" + std::to_string(rows.size()) + ".json");
        write_fixture(p, text);
        rows.push_back({.name = "run: a context file holding " + what,
                        .args = {"forecast", "run", "--model", "m", "--horizon", "1", "--context-file", p.string()},
                        .status = 1,
                        .err = not_numbers});
    }
    // Runs after the loop above, so the table is complete and the bad files are on disk.
    for (const auto& row : rows) check(row);
}

// Images and audio go out as Python's encoder writes them, through every
// group that sends a local file.
TEST(ModelFamily, MediaFilesGoOutAsStandardBase64) {
    TempHome files;
    const fs::path media = files.path() / "media.bin";
    // 70001 is 3 * 23333 + 2, so two bytes are left over at the end and the encoding closes with
    // one "=". It comes to 93336 characters, long enough to show a mistake at the seams if the
    // file is read or encoded in pieces.
    std::string bytes(70001, '\0');
    // 131 is odd, so any 256 neighbouring bytes hold each byte value once, zero and line feed
    // included; the first three are 7, 138 and 13. Reading the file as text or stopping at a zero
    // would change the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    write_fixture(media, bytes);
    const fs::path prompts = files.path() / "p.json";
    write_fixture(prompts, "[]");
    // The helper takes a list of files and returns their encodings in a list, so the single file's
    // is the first. The expected text thus comes from a separate encoder, not from the code under
    // test.
    const std::string expected = python_base64({media}).at(0);
    // The member that holds the data is named per command, because images travel as "image_base64"
    // and audio as "audio_base64".
    struct Run {
        std::vector<std::string> args;
        std::string method;
        std::string key;
    };
    const Run runs[] = {
        {{"segment", "run", "--model", "m", "--image", media.string(), "--prompts", prompts.string()}, "velkor_segment",
         "image_base64"},
        {{"text-segment", "run", "--model", "m", "--image", media.string(), "--text", "t"}, "velkor_textSegment",
         "image_base64"},
        {{"detect", "run", "--model", "m", "--image", media.string()}, "velkor_detect", "image_base64"},
        {{"transcribe", "run", "--model", "m", "--audio", media.string()}, "velkor_transcribe", "audio_base64"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.method);
        // A fresh node for each command, so the count of one request below covers this run alone.
        FakeNode node;
        node.on(run.method).result(json::object());
        std::vector<std::string> args = run.args;
        // Added last because the node's address is known only once the node is running.
        args.insert(args.end(), {"--rpc", node.url()});
        const RunResult r = run_velkor(args);
        ASSERT_EQ(r.status, 0) << r;
        const auto sent = node.requests();
        // Has to stop the test on failure, since the next line reads the first request.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body_json()["params"][run.key], expected);
    }
}

TEST(ModelFamily, TheParserRefusesBeforeAnythingIsSent) {
    struct Row {
        std::vector<std::string> args;
        std::string err_holds;
    };
    // Integers one past the limit are refused: 4294967296 is 2^32 and 18446744073709551616 is
    // 2^64. A hex float is no number here, and the timestamps flag takes no value. The two series
    // options exclude each other in either order. List parts are not trimmed, unlike those of a
    // box, so "1, 2" fails on ' 2', and a trailing comma leaves an empty part. "-1.5" as a word of
    // its own is taken for an option; it has to be attached as in --context=-1.5.
    const Row rows[] = {
        {{"segment", "unload"}, "--model"},
        {{"segment", "load", "--model", "m", "--encoder-path", "e", "--catalog-id", "c"}, "--decoder-path"},
        {{"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--input-size",
          "4294967296"},
         "4294967296"},
        {{"segment", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--input-size", "12.5"},
         "12.5"},
        {{"segment", "run", "--model", "m", "--image", "i"}, "--prompts"},
        {{"text-segment", "run", "--model", "m", "--image", "i"}, "--text"},
        {{"text-segment", "run", "--model", "m", "--image", "i", "--text", "t", "--score-threshold", "high"}, "high"},
        {{"detect", "load", "--model", "m", "--path", "p", "--num-classes", "-1"}, "--num-classes"},
        {{"detect", "run", "--model", "m", "--image", "i", "--score-threshold", "0x1p-2"}, "0x1p-2"},
        {{"transcribe", "load", "--model", "m", "--encoder-path", "e", "--decoder-path", "d", "--max-audio-seconds",
          "4294967296"},
         "4294967296"},
        {{"transcribe", "run", "--model", "m", "--audio", "a", "--temperature", "warm"}, "warm"},
        {{"transcribe", "run", "--model", "m", "--audio", "a", "--timestamps", "true"}, "true"},
        {{"forecast", "load", "--model", "m", "--path", "p", "--context-length", "-1"}, "--context-length"},
        {{"forecast", "run", "--model", "m", "--context", "1"}, "--horizon"},
        {{"forecast", "run", "--model", "m", "--horizon", "4294967296", "--context", "1"}, "4294967296"},
        {{"forecast", "run", "--model", "m", "--horizon", "1.5", "--context", "1"}, "1.5"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--frequency-seconds", "18446744073709551616",
          "--context", "1"},
         "18446744073709551616"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", "1", "--context-file", "f"}, "cannot be used"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context-file", "f", "--context", "1"}, "cannot be used"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", "1, 2"}, "' 2'"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", "1,,2"}, "empty string"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", "1,2,"}, "empty string"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", ""}, "empty string"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--context", "-1.5"}, "--context"},
        {{"forecast", "run", "--model", "m", "--horizon", "1", "--quantile", "a", "--context", "1"}, "'a'"},
    };
    for (const auto& row : rows) {
        // Labels a failure with the group, the sub-command and the last word, so a row needs at
        // least two arguments.
        SCOPED_TRACE(row.args.at(0) + " " + row.args.at(1) + " " + row.args.back());
        check_usage_error(row.args, row.err_holds);
    }
    // Help that was asked for is a success: status 0 and standard output, while a bare group shows
    // its help on standard error with status 2.
    const RunResult help = run_velkor({"forecast", "run", "-h"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("--quantile <QUANTILES>"), std::string::npos) << help;
}

}  // namespace
}  // namespace velkor::test
