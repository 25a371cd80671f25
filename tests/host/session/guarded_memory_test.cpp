#include "host/session/guarded_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

DWORD protection(const void *address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) ? info.Protect : 0;
}

// Whether a plug-in could write the byte at address (the probe writes back what it read).
bool writes(char *address) { return !IsBadWritePtr(address, 1); }

}  // namespace

// With a second view and without: what the host fills is what the plug-in's
// view shows, the plug-in's view stays read-only (or restricted to its rows)
// from fill to fill where there is a second view and is writable during a
// fill where there is not, the guard page after the data never opens, and a
// protection lifted behind the memory's back is made again in full.
TEST(GuardedMemory, FillsThroughOneViewAndGuardsTheOther) {
    const std::size_t page = page_size(), size = 3 * page + 100;
    for (bool second_view : {false, true}) {
        SCOPED_TRACE(second_view ? "second view" : "one view");
        GuardedMemory m(size, size, second_view);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m.fill_data() != m.data(), second_view);
        char *guard = m.data() + size;  // the data ends at the page boundary
        EXPECT_EQ(protection(guard), DWORD(PAGE_NOACCESS));

        for (int fill = 0; fill < 3; ++fill) {
            SCOPED_TRACE("fill " + std::to_string(fill));
            ASSERT_TRUE(m.begin_fill());
            std::memset(m.fill_data(), 'a' + fill, size);
            ASSERT_TRUE(m.make_read_only());
            EXPECT_EQ(m.data()[0], 'a' + fill);
            EXPECT_EQ(m.data()[size - 1], 'a' + fill);
            EXPECT_EQ(protection(m.data()), DWORD(PAGE_READONLY));
            EXPECT_EQ(protection(m.data() + size - 1), DWORD(PAGE_READONLY));
            EXPECT_FALSE(writes(m.data()));
            EXPECT_FALSE(writes(m.data() + size - 1));
            EXPECT_EQ(protection(guard), DWORD(PAGE_NOACCESS));
        }

        // A fault's write let through, as the host's handler does.
        DWORD old;
        ASSERT_TRUE(VirtualProtect(m.data(), page, PAGE_READWRITE, &old));
        m.protection_lifted();
        ASSERT_TRUE(m.begin_fill());
        ASSERT_TRUE(m.make_read_only());
        EXPECT_EQ(protection(m.data()), DWORD(PAGE_READONLY));
        EXPECT_FALSE(writes(m.data()));

        // Rows: only the pages holding them may be read, fill after fill.
        for (int fill = 0; fill < 2; ++fill) {
            ASSERT_TRUE(m.begin_fill());
            std::memset(m.fill_data(), 'r', size);
            ASSERT_TRUE(m.restrict_to_rows(m.data() + 2 * page + 10, page, 20, 2));
            EXPECT_EQ(protection(m.data()), DWORD(PAGE_NOACCESS));
            EXPECT_EQ(protection(m.data() + page), DWORD(PAGE_NOACCESS));
            EXPECT_EQ(protection(m.data() + 2 * page), DWORD(PAGE_READONLY));
            EXPECT_EQ(protection(m.data() + 3 * page), DWORD(PAGE_READONLY));
            EXPECT_EQ(m.data()[2 * page + 10], 'r');
            EXPECT_EQ(protection(guard), DWORD(PAGE_NOACCESS));
        }
    }
}
