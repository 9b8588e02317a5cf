// The two commands: tavrel-synth records a stream, tavrel-render turns a
// stream into PNG pictures; their refusals and exit statuses.
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frames_file.h"
#include "render.h"
#include "stream_decoder.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;
using tools_test::quoted;
using tools_test::run;

// Both paths come from macros set outside this file, so the tests start the programs at those
// places. A path may hold spaces, which is why the uses below pass it through quoted() before
// run().
const std::string synth = TAVREL_SYNTH_COMMAND;
const std::string render = TAVREL_RENDER_COMMAND;

// Reads a PNG through libpng's simplified API and returns its size. When the header can't be read,
// width and height keep the caller's values; when the header is good but the body isn't, they are
// set and the result is still false.
bool pngSize(const std::string &path, int &width, int &height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    // Read the whole picture, so a damaged body fails too.
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on image.format as well as on width and height, so the format has to
    // be set first. With PNG_FORMAT_RGB it comes to three bytes per pixel.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for tightly packed rows, which matches the buffer size
    // computed above.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    png_image_free(&image);
    return ok;
}

// Returns bare file names, without looking into subdirectories. directory_iterator throws when dir
// does not exist, so a caller must expect the directory to be there.
std::vector<std::string> pngFiles(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no defined order; sorting lets callers compare the result with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Commands, SynthThenRender)
{
    tools_test::ScratchDir dir;
    const std::string stream = dir / "walk.frames";
    // The odd sizes and unequal scales make a swap of columns and rows, or of the two scales, show
    // up in the header checks below.
    const auto made = run(quoted(synth) + " --cols 20 --rows 14 --col-scale 3 --row-scale 5 --frames 15"
                                          " --contacts 2 --seed 8 --divisor 500 " + quoted(stream));
    ASSERT_EQ(made.status, 0) << made.output;

    FrameStream frames;
    std::string error;
    ASSERT_TRUE(readStreamFile(stream, frames, error)) << error;
    EXPECT_EQ(frames.header.numCols, 20);
    EXPECT_EQ(frames.header.numRows, 14);
    EXPECT_EQ(frames.header.colScale, 3);
    EXPECT_EQ(frames.header.rowScale, 5);
    EXPECT_EQ(frames.header.forceDivisor, 500.0f);
    // This has to be an ASSERT: the list of expected names below counts on exactly 15 frames.
    ASSERT_EQ(frames.frames.size(), 15u);

    const auto drawn = run(quoted(render) + " " + quoted(stream) + " " + quoted(dir / "pictures"));
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    std::vector<std::string> expected;
    for (int i = 0; i < 15; ++i) {
        char name[32];
        // The name is the stream's file name without its extension, then the frame index from 0 in
        // four digits: walk-0000.png to walk-0014.png.
        std::snprintf(name, sizeof name, "walk-%04d.png", i);
        expected.push_back(name);
    }
    expected.push_back("walk-sheet.png");
    std::sort(expected.begin(), expected.end());
    // The lists are compared whole, so a surplus picture fails the test just as a missing one
    // does.
    ASSERT_EQ(pngFiles(dir.path() / "pictures"), expected);

    // The expected size is computed by frameLayout from the output grid in the header, not from
    // the coarse 20 x 14 grid.
    const FrameLayout layout = frameLayout(frames.header.outCols(), frames.header.outRows());
    for (const std::string &name : expected) {
        int width = 0, height = 0;
        ASSERT_TRUE(pngSize((dir.path() / "pictures" / name).string(), width, height)) << name;
        // The sheet has a size of its own, so for it the test stops at checking that it can be
        // read in full.
        if (name != "walk-sheet.png") {
            EXPECT_EQ(width, layout.width) << name;
            EXPECT_EQ(height, layout.height) << name;
        }
    }

    // --sheet-only writes the sheet alone.
    const auto sheetOnly = run(quoted(render) + " --sheet-only " + quoted(stream) + " " + quoted(dir / "sheet"));
    ASSERT_EQ(sheetOnly.status, 0) << sheetOnly.output;
    // The output goes to a new directory, because the frame pictures of the first run are still in
    // "pictures".
    EXPECT_EQ(pngFiles(dir.path() / "sheet"), std::vector<std::string>{"walk-sheet.png"});
}

TEST(Commands, RenderRefusals)
{
    tools_test::ScratchDir dir;
    std::string error;
    // A stream whose second frame is cut short: the others are still drawn.
    FrameStream damaged;
    damaged.header = StreamHeader{6, 5, 2, 2, 1.0f};
    // Both sections are present. The force section has base 0 and one zero run of 30, the label
    // section one background run of 30, and 6 x 5 is 30 cells, so this frame is complete.
    damaged.frames.push_back(StreamFrame{3, {0x00, 30, 30}});  // no force, no contact
    // Base 0 and a zero run of 5 cover just 5 of the 30 cells before the bytes end. The container
    // still accepts the frame, since its stored length is right; the fault shows up in decoding.
    damaged.frames.push_back(StreamFrame{1, {0x00, 0x05}});
    damaged.frames.push_back(StreamFrame{0, {}});
    ASSERT_TRUE(writeStreamFile(dir / "damaged.frames", damaged, error)) << error;
    // Output images of 64771 x 64771 cells.
    FrameStream huge;
    // The stream has no frames, so a refusal has to come from the header's sizes alone. 64771 is
    // 254 * 255 + 1.
    huge.header = StreamHeader{255, 255, 255, 255, 1.0f};
    ASSERT_TRUE(writeStreamFile(dir / "huge.frames", huge, error)) << error;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command opens it.
    std::ofstream(dir / "text.frames") << "not frames at all";

    struct Case {
        const char *what;
        // Goes into the command line as it stands, so paths are already quoted in the table.
        std::string arguments;
        int status;
        const char *message;
        std::vector<std::string> pictures;  // written into dir/out
    };
    // Status 2 stands for a command line that is wrong in itself, status 1 for a well-formed one
    // whose stream can't be read or drawn in full.
    const Case cases[] = {
        {"no stream", "", 2, "usage: tavrel-render", {}},
        {"three arguments", "a b c", 2, "usage: tavrel-render", {}},
        {"unknown option", "--colour x.frames", 2, "unknown option --colour", {}},
        {"missing stream", quoted(dir / "missing.frames") + " " + quoted(dir / "out"), 1, "missing.frames", {}},
        {"not a stream", quoted(dir / "text.frames") + " " + quoted(dir / "out"), 1, "not a frame stream", {}},
        {"images too large", quoted(dir / "huge.frames") + " " + quoted(dir / "out"), 1, "too large", {}},
        {"a frame that does not decode", quoted(dir / "damaged.frames") + " " + quoted(dir / "out"), 1,
         "frame 1 (2 bytes, content mask 1) does not decode", {"damaged-0000.png", "damaged-sheet.png"}},
    };
    for (const Case &c : cases) {
        // Clears what an earlier case wrote, so the pictures found belong to this run. remove_all
        // does not fail when the directory is absent.
        std::filesystem::remove_all(dir.path() / "out");
        const auto result = run(quoted(render) + " " + c.arguments);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << ": " << result.output;
        // A case without pictures is skipped, as its directory may not exist and pngFiles would
        // throw. For the damaged stream the list holds frame 0 and the sheet, with no separate
        // picture for frames 1 and 2, although the exit status is 1.
        if (!c.pictures.empty()) {
            EXPECT_EQ(pngFiles(dir.path() / "out"), c.pictures) << c.what;
        }
    }
}

TEST(Commands, SynthRefusals)
{
    tools_test::ScratchDir dir;
    struct Case {
        const char *what;
        std::string arguments;
        int status;
        const char *message;
    };
    // As with the renderer, errors in the arguments give 2 and a failed write gives 1. In "value
    // missing" the option stands last, after the path, so nothing is left to serve as its value.
    const Case cases[] = {
        {"no output", "--frames 3", 2, "usage: tavrel-synth"},
        {"value missing", quoted(dir / "a.frames") + " --seed", 2, "--seed needs a value"},
        {"not a number", "--frames ten " + quoted(dir / "a.frames"), 2, "--frames: not a valid value: ten"},
        {"trailing garbage", "--cols 12x " + quoted(dir / "a.frames"), 2, "not a valid value: 12x"},
        {"grid too small", "--rows 1 " + quoted(dir / "a.frames"), 2, "2 to 255 columns and rows"},
        {"unknown option", "--speed 3 " + quoted(dir / "a.frames"), 2, "unknown option --speed"},
        {"peak without colon", "--peak 500 " + quoted(dir / "a.frames"), 2, "--peak: not a valid value"},
        {"two outputs", quoted(dir / "a.frames") + " " + quoted(dir / "b.frames"), 2, "more than one output"},
        {"unwritable output", "--frames 2 " + quoted(dir / "no/such/dir.frames"), 1, "no/such/dir.frames"},
    };
    for (const Case &c : cases) {
        const auto result = run(quoted(synth) + " " + c.arguments);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << ": " << result.output;
        // A refused command must not leave an output file behind. All cases share one directory,
        // so a file left by one case makes the later ones fail too.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.frames")) << c.what;
    }
}

TEST(Commands, VersionsAndOptionsWithEquals)
{
    for (const std::string &command : {synth, render}) {
        const auto result = run(quoted(command) + " --version");
        EXPECT_EQ(result.status, 0) << command;
        const std::string name = std::filesystem::path(command).filename().string();
        // The comparison is exact: the program's file name, a space, the version and a newline,
        // with no other output. The version macro must be a string literal, since it is joined to
        // its neighbours.
        EXPECT_EQ(result.output, name + " " TAVREL_PROJECT_VERSION "\n") << command;
    }

    // --name=value and --name value give the same stream.
    tools_test::ScratchDir dir;
    const std::string spaced = "--cols 30 --rows 12 --frames 6 --seed 5 --peak 900:1200 --divisor 250";
    const std::string joined = "--cols=30 --rows=12 --frames=6 --seed=5 --peak=900:1200 --divisor=250";
    ASSERT_EQ(run(quoted(synth) + " " + spaced + " " + quoted(dir / "a.frames")).status, 0);
    const auto made = run(quoted(synth) + " " + joined + " " + quoted(dir / "b.frames"));
    ASSERT_EQ(made.status, 0) << made.output;
    // Reads in binary mode so that no byte is translated. A file that can't be opened gives an
    // empty vector, and two of those would compare equal, so the exit statuses are asserted first.
    const auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    // This also relies on the same seed giving the same stream in two separate runs.
    EXPECT_EQ(bytes(dir / "a.frames"), bytes(dir / "b.frames"));
    FrameStream stream;
    std::string error;
    ASSERT_TRUE(readStreamFile(dir / "b.frames", stream, error)) << error;
    // Equal files alone would not show that the options were used, as two streams made from
    // defaults would match too; these values show that they were.
    EXPECT_EQ(stream.header.numCols, 30);
    EXPECT_EQ(stream.frames.size(), 6u);

    struct Case {
        std::string command;
        const char *message;
    };
    // "--cols=" does give a value, an empty one, so it is reported as invalid and not as missing.
    // a.frames exists by now, so the --sheet-only case can't fail for want of a stream.
    const Case refusals[] = {
        {quoted(synth) + " --cols= " + quoted(dir / "c.frames"), "--cols: not a valid value"},
        {quoted(synth) + " --version=2", "--version takes no value"},
        {quoted(render) + " --sheet-only=yes " + quoted(dir / "a.frames"), "--sheet-only takes no value"},
        {quoted(render) + " --fps", "--fps needs a value"},
    };
    for (const Case &c : refusals) {
        const auto result = run(c.command);
        EXPECT_EQ(result.status, 2) << c.command << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.command << ": " << result.output;
    }
}

// The example stream in the repository is what the synthetic device writes
// and every frame of it decodes.
TEST(Commands, ExampleStreamDecodes)
{
    FrameStream stream;
    std::string error;
    ASSERT_TRUE(readStreamFile(TAVREL_EXAMPLE_STREAM, stream, error)) << error;
    ASSERT_FALSE(stream.frames.empty());
    // One decoder takes the frames in stream order.
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.open(stream.header));
    int withContacts = 0;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        // Starts at a value no frame length can equal, so a decoder that left it unset would be
        // noticed.
        int32_t consumed = -1;
        ASSERT_EQ(decoder.decode(stream.frames[i], consumed), 0) << "frame " << i;
        EXPECT_EQ(consumed, static_cast<int32_t>(stream.frames[i].bytes.size())) << "frame " << i;
        // Adds 1 for a frame with at least one cell whose label isn't the background value 255,
        // however many such cells it has.
        withContacts += std::any_of(decoder.labels().begin(), decoder.labels().end(),
                                    [](uint8_t l) { return l != 255; });
    }
    // The division rounds down and the comparison is strict: 15 frames would need at least 8 with
    // contacts.
    EXPECT_GT(withContacts, static_cast<int>(stream.frames.size()) / 2);
}

}  // namespace
