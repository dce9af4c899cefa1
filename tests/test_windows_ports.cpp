// COM names on Windows: the ports the system lists, reached in the device
// namespace.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32serial.h"

TEST(WindowsPorts, ComNamesReachTheListedPortsOnly)
{
    const std::vector<std::string> listed = {"COM3", "COM10"};
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},   {"com3", "\\\\.\\COM3"}, {"COM10", "\\\\.\\COM10"},
        {"COM4", ""},              {"COM0", ""},            {"COM", ""},
        {"COM3x", ""},             {"LPT1", ""},            {"\\\\.\\COM3", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveComName(c.name, listed), c.device) << c.name;
}
