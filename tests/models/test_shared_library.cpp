// Libraries opened on first use: what a run says when one is missing.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/engine/shared_library.h"

namespace {

TEST(SharedLibrary, FindsFunctionsAndNamesWhatIsMissing)
{
    sim::SharedLibrary libc("libc.so.6");
    decltype(&strlen) found = nullptr;
    libc.get(found, "strlen");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found("four"), 4u);
    EXPECT_EQ(libc.error(), "");

    // Starts out non-null, so the check below proves that a failed lookup clears the pointer.
    decltype(&strlen) missing = &strlen;
    libc.get(missing, "no_such_function");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function");

    sim::SharedLibrary absent("libno-such-library.so.0");
    absent.get(found, "strlen");
    // found still held strlen from libc until this lookup.
    EXPECT_EQ(found, nullptr);
    // rfind from position 0 matches only at the start; the loader's own reason follows the
    // bracket.
    EXPECT_EQ(absent.error().rfind("cannot load libno-such-library.so.0 (", 0), 0u) << absent.error();
}

} // namespace
