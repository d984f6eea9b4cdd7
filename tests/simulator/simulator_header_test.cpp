// The virtual instrument's header, included first and alone, leaves the C
// library's EOF macro to the code that includes it.
#include "simulator/virtual_instrument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if !defined(EOF)
#error "simulator/virtual_instrument.h removed EOF"
#endif

namespace {

TEST(SimulatorHeader, KeepsTheCLibrarysEofMacro) {
    EXPECT_EQ(EOF, std::char_traits<char>::eof());
    std::FILE* empty = std::tmpfile();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::fgetc(empty), EOF);
    std::fclose(empty);
}

}  // namespace
