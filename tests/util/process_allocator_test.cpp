// Every program of ours is linked against mimalloc so that it replaces malloc
// and operator new process-wide. A change in link order would silently bring
// back glibc's allocator; this catches that. Sanitizer builds keep their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#ifdef VORN_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

TEST(ProcessAllocator, MallocAndNewComeFromMimalloc) {
#ifndef VORN_MIMALLOC
    GTEST_SKIP() << "built with the sanitizer's allocator";
#else
    void* raw = std::malloc(48);
    auto object = std::make_unique<std::string>(200, 'x');  // heap text behind operator new
    EXPECT_TRUE(mi_is_in_heap_region(raw));
    EXPECT_TRUE(mi_is_in_heap_region(object->data()));
    std::free(raw);
#endif
}

}  // namespace
