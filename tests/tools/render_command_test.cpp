// tavrel-render's options and its behaviour on damaged streams: frame
// ranges, the two force scales, the animation, the progress line, and cut
// or undecodable streams. Pictures are compared pixel for pixel with what
// the drawing code makes of frames decoded here.
#include <png.h>
#include <webp/demux.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frames_file.h"
#include "render.h"
#include "stream_decoder.h"
#include "tavrel_encoder.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;
using tools_test::quoted;
using tools_test::run;

const std::string render = TAVREL_RENDER_COMMAND;

// Pixels lie row after row, three bytes each. The defaulted comparison covers the size as well as
// the bytes, so a 2 x 3 and a 3 x 2 picture with equal bytes still differ.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Picture &) const = default;
};

// Reads through libpng's simplified interface, which needs the version set before the first call.
// A file that can't be opened fails the test and gives an empty picture, so the caller carries on
// and its comparison fails too. ADD_FAILURE is used because ASSERT macros don't compile in a
// function that returns a value.
Picture readPng(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": not a PNG";
        return picture;
    }
    // The first call filled in the file's own format. Replacing it makes the second call convert
    // to three bytes per pixel, and it has to happen before PNG_IMAGE_SIZE, which works out the
    // buffer size from this field.
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << path << ": damaged PNG";
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    png_image_free(&image);
    return picture;
}

Picture fromCanvas(const Canvas &canvas)
{
    return Picture{canvas.width(), canvas.height(), canvas.pixels()};
}

// Five frames of a 6 x 5 grid at scales 2: a light touch (force 0.02),
// then firm ones (up to 2.4); frame 2 carries labels only, where frame 1
// pressed, so its contact shows only when frame 1 was decoded before it.
FrameStream sampleStream()
{
    FrameStream stream;
    stream.header = StreamHeader{6, 5, 2, 2, 1000.0f};
    // Codes are forces times the header's divisor of 1000, so 20 is the force 0.02 and 2400 is
    // 2.4.
    const uint16_t codes[] = {20, 1500, 1500, 2400, 900};
    // Frame 2 repeats frame 1's column and code (2 and 1500), so the forces kept from frame 1 fit
    // the labels that frame 2 sends.
    const uint8_t masks[] = {3, 3, 2, 3, 3};
    const int columns[] = {1, 2, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
        CoarseFrame frame(6, 5);
        frame.force(2, columns[i]) = codes[i];
        // The cell one row up gets half the code under the same label, for example 1200 beside
        // 2400, so row 2 holds the peak of each coarse frame.
        frame.force(1, columns[i]) = static_cast<uint16_t>(codes[i] / 2);
        frame.label(2, columns[i]) = 4;
        frame.label(1, columns[i]) = 4;
        StreamFrame out;
        out.contentMask = masks[i];
        EXPECT_EQ(encodeFrame(frame, masks[i], out.bytes), EncodeStatus::ok);
        stream.frames.push_back(out);
    }
    return stream;
}

// The pictures the drawing code makes of the stream's frames, each on the
// scale `scaleOf` gives for its largest force.
template <typename ScaleOf>
std::vector<Picture> expectedPictures(const FrameStream &stream, ScaleOf scaleOf)
{
    // One decoder takes the frames in stream order, because it carries the forces from frame 1
    // over to frame 2. A new decoder per frame would lose them. The index i goes to renderFrame
    // too, so a picture belongs to its frame's place in the whole stream.
    StreamDecoder decoder;
    EXPECT_TRUE(decoder.open(stream.header));
    std::vector<Picture> pictures;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        int32_t consumed = 0;
        EXPECT_EQ(decoder.decode(stream.frames[i], consumed), 0) << i;
        const float largest = *std::max_element(decoder.forces().begin(), decoder.forces().end());
        const FrameImage image{decoder.outCols(), decoder.outRows(), decoder.forces().data(),
                               decoder.labels().data()};
        pictures.push_back(fromCanvas(renderFrame(image, scaleOf(largest), static_cast<int>(i))));
    }
    return pictures;
}

// The largest force of the whole stream.
float largestForce(const FrameStream &stream)
{
    float largest = 0.0f;
    // Run only for what the callback sees: it is handed each frame's largest decoded force and
    // keeps the maximum. The pictures are thrown away, and the scale is returned only because
    // expectedPictures needs one to draw with.
    expectedPictures(stream, [&](float l) {
        largest = std::max(largest, l);
        return niceScale(l);
    });
    return largest;
}

// Returns the name of every entry, whatever its type, so a stray file makes a comparison fail. A
// missing folder gives an empty list. The names are sorted because directory iteration has no
// fixed order.
std::vector<std::string> pngFiles(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    if (std::filesystem::is_directory(dir)) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names(std::initializer_list<int> frames, bool sheet = true)
{
    std::vector<std::string> out;
    for (int i : frames) {
        char name[32];
        std::snprintf(name, sizeof name, "s-%04d.png", i);
        out.push_back(name);
    }
    if (sheet) {
        out.push_back("s-sheet.png");
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own scratch folder with the sample written to s.frames. A test may overwrite
// that file, while the stream member keeps the intact frames for working out what to expect.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = sampleStream();
        std::string error;
        // A fatal failure here makes googletest skip the test body, so no test runs the command
        // without its input file.
        ASSERT_TRUE(writeStreamFile(dir / "s.frames", stream, error)) << error;
    }
    // Runs tavrel-render on s.frames into dir/out with `options`.
    tools_test::CommandResult draw(const std::string &options)
    {
        // Output of an earlier draw in the same test would otherwise be counted as this one's, and
        // the command has to make the folder itself.
        std::filesystem::remove_all(dir.path() / "out");
        return run(quoted(render) + " " + options + " " + quoted(dir / "s.frames") + " " + quoted(dir / "out"));
    }
    // Picture of one frame from the latest draw. The number is the frame's place in the stream,
    // also when only a range was drawn.
    Picture drawn(int frame)
    {
        char name[32];
        std::snprintf(name, sizeof name, "s-%04d.png", frame);
        return readPng((dir.path() / "out" / name).string());
    }

    tools_test::ScratchDir dir;
    FrameStream stream;
};

TEST_F(RenderCommand, FrameRanges)
{
    struct Case {
        const char *options;
        std::vector<std::string> files;
    };
    // Both ends of a range are included and either may be left out: "2:" runs to the last frame
    // and ":0" is frame 0 alone. An end past the stream is cut back, so 4:99 gives frame 4 of the
    // five.
    const Case cases[] = {
        {"--frames 1:3", names({1, 2, 3})},
        {"--frames=2:", names({2, 3, 4})},
        {"--frames :0", names({0})},
        {"--frames=4:99", names({4})},
    };
    // Frames drawn from a range look as they do in the whole stream: those
    // before the range are decoded first (frame 2 needs frame 1's forces).
    const ForceScale wholeScale = niceScale(largestForce(stream));
    // Without --scale the command uses one scale for the whole stream, so the expected pictures
    // share the one made from the stream's largest force.
    const std::vector<Picture> whole = expectedPictures(stream, [&](float) { return wholeScale; });
    for (const Case &c : cases) {
        const auto result = draw(c.options);
        ASSERT_EQ(result.status, 0) << c.options << ": " << result.output;
        EXPECT_EQ(pngFiles(dir.path() / "out"), c.files) << c.options;
    }
    ASSERT_EQ(draw("--frames 2:3").status, 0);
    EXPECT_EQ(drawn(2), whole[2]) << "frame 2 drawn without the frames before the range";

    // Status 2 goes with a value that is wrong in itself, such as 3:1 or a range without a colon.
    // Status 1 goes with a well-formed range that this stream can't satisfy: 5:9 starts after the
    // last frame, which is 4.
    const struct {
        const char *options;
        int status;
        const char *message;
    } refusals[] = {
        {"--frames 3:1", 2, "--frames: not a valid value: 3:1"},
        {"--frames 3", 2, "--frames: not a valid value: 3"},
        {"--frames=a:b", 2, "not a valid value"},
        {"--frames 5:9", 1, "the stream has 5 frames"},
    };
    for (const auto &r : refusals) {
        const auto result = draw(r.options);
        EXPECT_EQ(result.status, r.status) << r.options << ": " << result.output;
        EXPECT_NE(result.output.find(r.message), std::string::npos) << r.options << ": " << result.output;
    }
}

TEST_F(RenderCommand, StreamAndFrameScales)
{
    const std::vector<Picture> perFrame = expectedPictures(stream, [](float largest) { return niceScale(largest); });
    const ForceScale streamScale = niceScale(largestForce(stream));
    const std::vector<Picture> shared = expectedPictures(stream, [&](float) { return streamScale; });
    // The light first frame is drawn differently on the two scales.
    ASSERT_NE(perFrame[0], shared[0]);

    // The pairs hold pointers, so the two picture lists are shared and not copied. The empty
    // option string stands for the default and expects the same pictures as "--scale stream".
    for (const auto &[options, expected] :
         {std::pair{std::string("--scale=frame"), &perFrame}, std::pair{std::string("--scale stream"), &shared},
          std::pair{std::string(""), &shared}}) {
        const auto result = draw(options);
        ASSERT_EQ(result.status, 0) << options << ": " << result.output;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(drawn(i), (*expected)[static_cast<size_t>(i)]) << options << ", frame " << i;
        }
    }
    const auto refused = draw("--scale=both");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("--scale: not a valid value: both"), std::string::npos) << refused.output;
}

TEST_F(RenderCommand, AnimationHoldsTheFramePictures)
{
    // Placed beside the out folder and not in it, so the listing below shows just what the command
    // draws there: the sheet and no frame pictures.
    const std::string animation = dir / "s.webp";
    const auto result = draw("--sheet-only --frames 1:4 --fps=4 --animate " + quoted(animation));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(pngFiles(dir.path() / "out"), names({}, true));

    std::ifstream in(animation, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // WebPData only points at the bytes, and the decoder reads from them until it is deleted, so
    // the vector has to outlive it.
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_NE(WebPAnimDecoderOptionsInit(&options), 0);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr) << "not an animated WebP";
    WebPAnimInfo info;
    ASSERT_NE(WebPAnimDecoderGetInfo(decoder, &info), 0);
    EXPECT_EQ(info.frame_count, 4u);
    // In WebP a loop count of 0 means that the animation repeats without end.
    EXPECT_EQ(info.loop_count, 0u);

    // Lossless: each frame is the frame picture exactly, shown for 250 ms.
    const ForceScale streamScale = niceScale(largestForce(stream));
    const std::vector<Picture> expected = expectedPictures(stream, [&](float) { return streamScale; });
    int frame = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *rgba = nullptr;
        int timestamp = 0;
        ASSERT_NE(WebPAnimDecoderGetNext(decoder, &rgba, &timestamp), 0);
        Picture picture{static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), {}};
        // Copies three of each four bytes and drops the alpha. The copy is needed because the RGBA
        // buffer belongs to the decoder, which reuses it for the next frame.
        for (size_t at = 0; at < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height); ++at) {
            picture.rgb.insert(picture.rgb.end(), rgba + 4 * at, rgba + 4 * at + 3);
        }
        // Counted up before the checks for two reasons. The timestamp is the time at which a frame
        // ends, so at 4 frames a second the first one reads 250. The range also starts at 1, so
        // the first animation frame is stream frame 1.
        ++frame;
        EXPECT_EQ(timestamp, 250 * frame);
        EXPECT_EQ(picture, expected[static_cast<size_t>(frame)]) << "animation frame " << frame - 1;
    }
    WebPAnimDecoderDelete(decoder);
    EXPECT_EQ(frame, 4);

    for (const char *fps : {"--fps 0", "--fps=101", "--fps x"}) {
        const auto refused = draw(std::string(fps) + " --animate " + quoted(animation));
        EXPECT_EQ(refused.status, 2) << fps << ": " << refused.output;
    }
}

TEST_F(RenderCommand, CutOrUndecodableStreamsDrawTheFramesBefore)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serializeStream(stream, bytes, error)) << error;
    // The file ends with frame 4's record, a header followed by the frame's bytes. Taking both
    // lengths off the size gives the offset where that record starts, and keeping two bytes more
    // cuts inside its header.
    const size_t lastRecord = bytes.size() - stream.frames[4].bytes.size() - frameRecordHeaderBytes;
    FrameStream broken = stream;
    // The frame is shortened before serializing, so its record states the 2 bytes it really has.
    // The file then reads without error and only the decoding fails.
    broken.frames[3].bytes.resize(2);  // runs out inside the force section
    std::vector<uint8_t> brokenBytes;
    ASSERT_TRUE(serializeStream(broken, brokenBytes, error)) << error;

    // The drawn list tells where the command stops. Losing just the last byte costs frame 4 as a
    // whole, and a bad frame 3 also ends the drawing there, although frame 4 after it is intact.
    // The sheet is still made from the frames before.
    const struct {
        const char *what;
        std::vector<uint8_t> file;
        std::vector<std::string> files;
        const char *message;
    } cases[] = {
        {"cut in a record's header", {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lastRecord + 2)},
         names({0, 1, 2, 3}), "frame 4 is truncated in its record header"},
        {"cut in a frame", {bytes.begin(), bytes.end() - 1}, names({0, 1, 2, 3}), "frame 4 is truncated"},
        {"a frame that does not decode", brokenBytes, names({0, 1, 2}), "frame 3 (2 bytes, content mask 3) does not decode"},
    };
    // Per-frame scales make frame 2 look the same in each case. A stream scale would depend on
    // which frames could be read, since frame 3 with the highest code is lost in the last case.
    const std::vector<Picture> whole = expectedPictures(stream, [](float l) { return niceScale(l); });
    for (const auto &c : cases) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the command reads it. Opening it also empties the file left by the case before.
        std::ofstream(dir / "s.frames", std::ios::binary)
            .write(reinterpret_cast<const char *>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        const auto result = draw("--scale=frame");
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << ": " << result.output;
        EXPECT_EQ(pngFiles(dir.path() / "out"), c.files) << c.what;
        EXPECT_EQ(drawn(2), whole[2]) << c.what;
    }
}

TEST_F(RenderCommand, ProgressLineOnlyOnATerminal)
{
    if (run("command -v script").status != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    const std::string command = quoted(render) + " " + quoted(dir / "s.frames") + " " + quoted(dir / "out");
    // script(1) runs the command on a pseudo-terminal, and -e passes on its exit status. The
    // command line is quoted a second time because it has to reach -c as one argument, inner
    // quotes included.
    const auto onTerminal = run("script -qec " + quoted(command) + " /dev/null");
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.output;
    // The carriage return shows that the line is rewritten in place. Its count starts at one, so
    // frame 5 of 5 is the frame numbered 4 in the file names.
    EXPECT_NE(onTerminal.output.find("\rtavrel-render: frame 5 of 5"), std::string::npos) << onTerminal.output;
    const auto piped = run(command);
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find("frame 1 of"), std::string::npos) << piped.output;
}

TEST_F(RenderCommand, WithoutAnOutputFolderMakesOneNamedAfterTheStream)
{
    // Changes into the scratch folder first, so that a folder made from a relative stream name
    // lands where the test looks. The exact listing below also shows that nothing else was left
    // there.
    const auto result = run("cd " + quoted(dir / "") + " && " + quoted(render) + " s.frames");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(pngFiles(dir.path() / "s"), names({0, 1, 2, 3, 4}));
    EXPECT_EQ(pngFiles(dir.path()), (std::vector<std::string>{"s", "s.frames"}));
}

}  // namespace
