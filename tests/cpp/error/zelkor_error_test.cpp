#include <gtest/gtest.h>

#include <string>

#include "error/zelkor_error.hpp"

namespace zelkor {
namespace {

struct ErrorTextCase {
  ZelkorError error;
  std::string text;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) { *os << c.text; }

class TypesErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(TypesErrorTextTest, WritesTheFixedForm) { EXPECT_EQ(error_to_string(GetParam().error), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TypesErrorTextTest,
    ::testing::Values(
        ErrorTextCase{{ZelkorError::Serial{"No such file or directory", 2}}, "serial: No such file or directory"},
        ErrorTextCase{{ZelkorError::Serial{"", 0}}, "serial: "},
        ErrorTextCase{{ZelkorError::Usb{"IOServiceMatching failed", 0}}, "IOServiceMatching failed"},
        ErrorTextCase{{ZelkorError::Usb{"hotplug", 711}}, "hotplug (error 0x000002c7)"},
        ErrorTextCase{{ZelkorError::Usb{"open", 0xE00002C7}}, "open (error 0xe00002c7)"},
        ErrorTextCase{{ZelkorError::Usb{"x", 1}}, "x (error 0x00000001)"},
        ErrorTextCase{{ZelkorError::Usb{"x", 0xFFFFFFFF}}, "x (error 0xffffffff)"},
        ErrorTextCase{{ZelkorError::InvalidSubnet{"invalid IP address syntax"}},
                      "invalid subnet: invalid IP address syntax"},
        ErrorTextCase{{ZelkorError::InvalidSubnet{"subnet prefix /8 out of range; must be /16..=/32 (max 65k hosts)"}},
                      "invalid subnet: subnet prefix /8 out of range; must be /16..=/32 (max 65k hosts)"}));

}  // namespace
}  // namespace zelkor
