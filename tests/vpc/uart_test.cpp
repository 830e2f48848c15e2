#include <gtest/gtest.h>

#include "platform/vpc/vpc.h"

TEST(smoke, dlab) {
    vpc::machine m;
    m.add_uart(0x3F8, 4);
    m.out(0x3FB, 0x80);
    m.out(0x3F8, 0x0C);
    EXPECT_EQ(m.in(0x3F8), 0x0C);
}
