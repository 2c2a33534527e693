#include "platform/ResidentMemory.h"

#include <QBuffer>
#include <QMetaType>

#include <gtest/gtest.h>

extern "C" const char* orvoTestRelocatedName(int index);

using namespace orvo;

namespace {

// Pointers the loader wrote into the program's read-only data at start-up, and a vtable it wrote
// the same way: unmapping those pages would bring back the file's unrelocated bytes.
struct Shape {
    virtual ~Shape() = default;
    virtual int corners() const = 0;
};
struct Square final : Shape {
    int corners() const override { return 4; }
};
const char* const relocatedNames[] = {"first", "second", "third"};

// Read through a volatile pointer so the compiler cannot answer from what it knows.
template <typename T>
T opaque(T value)
{
    volatile T kept = value;
    return kept;
}

} // namespace

TEST(ResidentMemory, UnmapsCodePagesThatComeBackAsTheyWereAndKeepsRelocatedData)
{
    const Square square;
    const Shape* shape = opaque<const Shape*>(&square);
    const char* const* names = opaque(relocatedNames);
    const std::size_t before = residentBytes();
    ASSERT_GT(before, 0U);

    const std::size_t unmapped = giveBackIdleMemory();
    const std::size_t after = residentBytes();

    EXPECT_GT(unmapped, 0U);
    EXPECT_LT(after, before) << "the program's and libraries' code pages are no longer resident";
    mapGivenBackPagesAgain();
    EXPECT_GT(residentBytes(), after + (before - after) / 2) << "what was mapped before is mapped again in one go";
    EXPECT_STREQ(names[0], "first");
    EXPECT_STREQ(names[2], "third");
    EXPECT_EQ(shape->corners(), 4);
    EXPECT_STREQ(orvoTestRelocatedName(1), "second") << "a library's relocated read-only data";
    // A shared library's relocated data, which the program never copied into its own: Qt's type
    // table points at its names, and a device's calls go through Qt's own vtable.
    EXPECT_STREQ(QMetaType(QMetaType::QString).name(), "QString");
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    EXPECT_EQ(buffer.write("kept"), 4);
    EXPECT_EQ(buffer.size(), 4);
    // And it can be done again, on pages mapped back by the checks above.
    EXPECT_GT(giveBackIdleMemory(), 0U);
    EXPECT_STREQ(names[1], "second");
}
