// Allocation failures while configuring a handle. This program replaces the
// process's allocator with a thin layer over the C library's own, which can
// refuse the n-th request and keeps a list of the blocks the library holds.
// A handle whose configuration failed refuses frames, recovers with a later
// successful detail change, and is released completely by the free call.
#include <cstddef>

#include "decompress_support.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// Requests still to be granted before one is refused; negative: never refuse.
int grantsLeft = -1;
// While watching, blocks handed out are listed until they are freed.
bool watching = false;
constexpr int maxWatched = 64;
void *watched[maxWatched];
int watchedCount = 0;

bool refuseThisOne()
{
    if (grantsLeft < 0) {
        return false;
    }
    if (grantsLeft == 0) {
        grantsLeft = -1;
        return true;
    }
    --grantsLeft;
    return false;
}

void *remember(void *block)
{
    if (watching && block != nullptr && watchedCount < maxWatched) {
        watched[watchedCount++] = block;
    }
    return block;
}

void forget(void *block)
{
    for (int i = 0; i < watchedCount; ++i) {
        if (watched[i] == block) {
            watched[i] = watched[--watchedCount];
            return;
        }
    }
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    return refuseThisOne() ? nullptr : remember(__libc_malloc(size));
}

extern "C" void *calloc(size_t count, size_t size)
{
    return refuseThisOne() ? nullptr : remember(__libc_calloc(count, size));
}

extern "C" void *realloc(void *block, size_t size)
{
    forget(block);
    return remember(__libc_realloc(block, size));
}

extern "C" void free(void *block)
{
    forget(block);
    __libc_free(block);
}

namespace tavrel_test {
namespace {

// Runs one library call while listing the blocks it allocates, with the
// allocator refusing the request after `grants` granted ones (never when
// negative). Returns the call's result, or 1000 plus it when the call needed
// no more than `grants` requests and so saw no refusal.
template <typename Call>
int32_t libraryCall(int grants, Call call)
{
    grantsLeft = grants;
    watching = true;
    const int32_t result = call();
    watching = false;
    const bool refused = grants >= 0 && grantsLeft < 0;
    grantsLeft = -1;
    return grants >= 0 && !refused ? 1000 + result : result;
}

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override { watchedCount = 0; }

    // The frame every recovered handle must decode like a fresh one.
    static Bytes frame()
    {
        std::vector<uint32_t> codes(36, 0);
        Bytes labels(36, noContactLabel);
        codes[14] = 9;
        labels[14] = 4;
        return concat(encodeForces(codes, 2), encodeLabels(labels));
    }

    static int32_t init(Decoder &d, const DecompressionDetail &detail, int grants)
    {
        d.handle.forceDivisor = 1.0f;
        d.sizeImages(detail);
        return libraryCall(grants, [&] { return tavrelInitDecompressionHandle(&d.handle, &detail); });
    }

    static int32_t change(Decoder &d, const DecompressionDetail &detail, int grants)
    {
        d.sizeImages(detail);
        return libraryCall(grants, [&] { return tavrelDecompressionTriggerDetailChange(&d.handle, &detail); });
    }

    static int32_t release(Decoder &d)
    {
        return libraryCall(-1, [&] { return tavrelFreeDecompressionHandle(&d.handle); });
    }

    static void expectRefusesFrames(Decoder &d)
    {
        const Bytes bytes = frame();
        d.poison();
        EXPECT_EQ(d.decode(bytes, 0x03), -1);
        EXPECT_EQ(d.consumed, 0);
        EXPECT_TRUE(d.imagesUntouched());
    }

    // Decodes like a fresh handle, and without asking for memory: every
    // request during the frame call would be refused.
    static void expectDecodesLikeAFreshHandle(Decoder &d, const DecompressionDetail &detail)
    {
        const Bytes bytes = frame();
        Decoder fresh;
        ASSERT_EQ(init(fresh, detail, -1), 0);
        ASSERT_EQ(fresh.decode(bytes, 0x03), 0);
        EXPECT_EQ(libraryCall(0, [&] { return d.decode(bytes, 0x03); }), 1000)
            << "the frame call must succeed without any allocation";
        EXPECT_EQ(d.forces, fresh.forces);
        EXPECT_EQ(d.labels, fresh.labels);
        EXPECT_EQ(release(fresh), 0);
    }
};

TEST_F(AllocationFailure, InitFailingAtEveryRequest)
{
    const DecompressionDetail detail = makeDetail(6, 6, 3, 2);
    int grants = 0;
    for (;; ++grants) {
        SCOPED_TRACE("refused after " + std::to_string(grants) + " granted requests");
        ASSERT_LT(grants, 16) << "init never stopped allocating";
        Decoder d;
        const int32_t result = init(d, detail, grants);
        if (result == 1000) {
            EXPECT_EQ(release(d), 0);
            EXPECT_EQ(watchedCount, 0) << "free must release every block";
            break;  // every request granted: init succeeded
        }
        EXPECT_EQ(result, -1);
        if (grants == 0) {
            EXPECT_EQ(d.handle.state, nullptr) << "no state when the state itself was refused";
            EXPECT_EQ(watchedCount, 0);
            continue;
        }
        ASSERT_NE(d.handle.state, nullptr) << "the state stays attached for the caller to free";
        expectRefusesFrames(d);
        ASSERT_EQ(change(d, detail, -1), 0);
        expectDecodesLikeAFreshHandle(d, detail);
        EXPECT_EQ(release(d), 0);
        EXPECT_EQ(watchedCount, 0) << "free must release every block";
    }
    EXPECT_GE(grants, 5) << "state, two tables and two grids";
}

TEST_F(AllocationFailure, DetailChangeFailingAtEveryRequest)
{
    const DecompressionDetail before = makeDetail(6, 6, 1, 1);
    const DecompressionDetail after = makeDetail(6, 6, 4, 2);
    int grants = 0;
    for (;; ++grants) {
        SCOPED_TRACE("refused after " + std::to_string(grants) + " granted requests");
        ASSERT_LT(grants, 16) << "the detail change never stopped allocating";
        Decoder d;
        ASSERT_EQ(init(d, before, -1), 0);
        ASSERT_EQ(d.decode(frame(), 0x03), 0);
        const int32_t result = change(d, after, grants);
        if (result == 1000) {
            EXPECT_EQ(release(d), 0);
            EXPECT_EQ(watchedCount, 0);
            break;
        }
        EXPECT_EQ(result, -1);
        expectRefusesFrames(d);

        // Freeing a handle left half configured releases everything.
        Decoder other;
        ASSERT_EQ(init(other, before, -1), 0);
        EXPECT_EQ(change(other, after, grants), -1);
        EXPECT_EQ(release(other), 0);

        // A later successful change recovers the first one.
        ASSERT_EQ(change(d, after, -1), 0);
        expectDecodesLikeAFreshHandle(d, after);
        EXPECT_EQ(release(d), 0);
        EXPECT_EQ(watchedCount, 0) << "free must release every block";
    }
    EXPECT_GE(grants, 4) << "two tables and two grids";
}

}  // namespace
}  // namespace tavrel_test
