// The wiping allocator: storage goes back to its upstream allocator only after it was
// overwritten, whether a container gives it back because it grew or because it ended.
#include "common/wiping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using ::testing::Each;

namespace {

// Hands out storage like std::allocator and notes, for each block it takes back, whether
// every byte of it was zero.
template <class T>
class RecordingAllocator {
public:
    using value_type = T;
    explicit RecordingAllocator(std::shared_ptr<std::vector<bool>> released) : m_released(std::move(released)) {}
    template <class U>
    RecordingAllocator(const RecordingAllocator<U>& other) : m_released(other.released()) {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        m_released->push_back(std::all_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b == 0; }));
        std::allocator<T>().deallocate(p, n);
    }

    const std::shared_ptr<std::vector<bool>>& released() const { return m_released; }
    template <class U>
    bool operator==(const RecordingAllocator<U>& other) const {
        return m_released == other.released();
    }

private:
    std::shared_ptr<std::vector<bool>> m_released;
};

using Allocator = gw::WipingAllocator<char, RecordingAllocator<char>>;
using Buffer = std::vector<char, Allocator>;

TEST(WipingBuffer, GrowthAndTheEndLeaveOnlyZeroedStorageBehind) {
    auto released = std::make_shared<std::vector<bool>>();
    const std::string piece = R"({"password": "pw-first-4c1d"},)";
    std::string expected;
    {
        Buffer buffer{Allocator(RecordingAllocator<char>(released))};
        // Pieces appended the way an answer arrives, so that the buffer moves to larger
        // storage again and again.
        for (int i = 0; i < 100; ++i) {
            buffer.insert(buffer.end(), piece.begin(), piece.end());
            expected += piece;
        }
        EXPECT_GE(released->size(), 5u) << "the buffer should have grown several times";
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);  // growth keeps the bytes
        EXPECT_THAT(*released, Each(true));
    }
    // Its last storage too, once it ended.
    EXPECT_THAT(*released, Each(true));
    EXPECT_GE(released->size(), 6u);
}

TEST(WipingBuffer, AMovedBufferGivesItsStorageBackOnceWiped) {
    auto released = std::make_shared<std::vector<bool>>();
    {
        Buffer first{Allocator(RecordingAllocator<char>(released))};
        first.assign(300, 's');
        Buffer second = std::move(first);
        EXPECT_EQ(second.size(), 300u);
        EXPECT_TRUE(released->empty());  // a move hands the storage over, nothing is copied
    }
    EXPECT_THAT(*released, ::testing::ElementsAre(true));
}

TEST(WipeBytes, OverwritesExactlyTheGivenBytes) {
    std::string text = "abcdefgh";
    gw::WipeBytes(text.data() + 2, 4);
    EXPECT_EQ(text, std::string("ab\0\0\0\0gh", 8));
    gw::WipeBytes(nullptr, 0);  // nothing to do, and no fault
}

}  // namespace
