// A C++ program that finds the library through find_package: decodes a
// frame, changes the detail, and decodes a frame of the new size.
#include <tavrel_decompress.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Owns one decompression handle together with the two buffers its frames are written to. The
// handle and the buffers must follow the same detail, so the constructor and change() both end in
// size(). Copying is deleted because the destructor frees the handle, and a copy would free it a
// second time.
class Decoder {
public:
    Decoder(const DecompressionDetail &detail, float divisor)
    {
        handle_.forceDivisor = divisor;
        // A constructor has no result to return, so a failed init is kept in ok_; main tests it
        // before the first decode.
        ok_ = tavrelInitDecompressionHandle(&handle_, &detail) == 0;
        size(detail);
    }
    ~Decoder() { tavrelFreeDecompressionHandle(&handle_); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool ok() const { return ok_; }
    bool change(const DecompressionDetail &detail)
    {
        // On failure the buffers keep the size of the old detail.
        if (tavrelDecompressionTriggerDetailChange(&handle_, &detail) != 0) {
            return false;
        }
        size(detail);
        return true;
    }
    int decode(const std::vector<uint8_t> &bytes, uint8_t mask)
    {
        // The frame borrows the vectors' storage. It is built anew on each call because size() may
        // move that storage.
        DecompressedFrame frame{};
        frame.forceImage = forces.data();
        frame.labelImage = labels.data();
        int32_t consumed = -1;
        if (tavrelDecompressFrame(&handle_, bytes.data(), static_cast<uint16_t>(bytes.size()), mask, &frame,
                                  &consumed) != 0) {
            return -1;
        }
        return consumed;
    }

    std::vector<float> forces;
    std::vector<uint8_t> labels;

private:
    void size(const DecompressionDetail &d)
    {
        // Between n coarse cells lie n - 1 gaps of `scale` steps, plus one closing cell: (10 - 1)
        // * 4 + 1 = 37 columns.
        const size_t cells = static_cast<size_t>((d.numCols - 1) * d.colScale + 1) *
                             static_cast<size_t>((d.numRows - 1) * d.rowScale + 1);
        // An output cell that decode leaves unwritten stays at -1 and fails the check for zero
        // forces in main.
        forces.assign(cells, -1.0f);
        labels.assign(cells, 0);
    }

    DecompressionHandle handle_{};
    bool ok_ = false;
};

DecompressionDetail detail(int cols, int rows, int colScale, int rowScale)
{
    DecompressionDetail d{};
    d.numCols = static_cast<uint8_t>(cols);
    d.numRows = static_cast<uint8_t>(rows);
    d.colScale = static_cast<uint8_t>(colScale);
    d.rowScale = static_cast<uint8_t>(rowScale);
    return d;
}

}  // namespace

int main()
{
    Decoder decoder(detail(2, 2, 1, 1), 1.0f);
    // Forces 0, 15, 0, 0 (base 5), then labels 255, 3, 3, 5.
    const std::vector<uint8_t> small{0x05, 0x01, 0x0A, 0x00, 0x02, 0x01, 0x02, 0x83, 0x01, 0x05};
    bool ok = decoder.ok() && decoder.decode(small, 3) == 10;
    // max_element gives the first of equal maxima, so this also proves that cell 0 is smaller.
    ok = ok && std::max_element(decoder.forces.begin(), decoder.forces.end()) == decoder.forces.begin() + 1;
    ok = ok && std::count(decoder.labels.begin(), decoder.labels.end(), 3) == 4;

    // 10 x 8 coarse cells at scales 4 and 3 give 37 x 22 output cells; a
    // frame without contact leaves every force 0 and every label empty.
    ok = ok && decoder.change(detail(10, 8, 4, 3)) && decoder.forces.size() == 37u * 22u;
    const std::vector<uint8_t> empty{0x00, 80, 80};
    ok = ok && decoder.decode(empty, 3) == 3;
    ok = ok && std::all_of(decoder.forces.begin(), decoder.forces.end(), [](float f) { return f == 0.0f; });
    ok = ok && std::all_of(decoder.labels.begin(), decoder.labels.end(), [](uint8_t l) { return l == noContactLabel; });
    std::printf("C++ consumer: %s\n", ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
