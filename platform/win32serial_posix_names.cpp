// The serial devices present and the names that reach them: the order COM
// names count them in, what RADIODEMO_COMn maps a name to, and what is known
// of the adapter behind a device.
#include "win32serial.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>

namespace {

// "ttyUSB12" with prefix "ttyUSB" gives 12; -1 when the name does not match.
long DeviceNumber(const std::string& entry, const std::string& prefix)
{
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9' || n > 1000000) return -1;
        n = n * 10 + (entry[i] - '0');
    }
    return n;
}

// An on-board ttyS node exists for every possible UART; only those whose
// driver found a chip report a port type other than 0 (unknown).
bool IsRealUart(const std::string& sysTtyDir, const std::string& entry)
{
    std::ifstream type(sysTtyDir + "/" + entry + "/type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::vector<std::string> SerialDevices(const std::string& devDir, const std::string& sysTtyDir)
{
    std::vector<std::string> entries;
    if (DIR* d = opendir(devDir.c_str())) {
        while (dirent* e = readdir(d)) entries.emplace_back(e->d_name);
        closedir(d);
    }
    std::vector<std::string> result;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<long, std::string>> group;
        for (const auto& entry : entries) {
            long n = DeviceNumber(entry, prefix);
            if (n < 0) continue;
            if (std::strcmp(prefix, "ttyS") == 0 && !IsRealUart(sysTtyDir, entry)) continue;
            group.emplace_back(n, entry);
        }
        std::sort(group.begin(), group.end());
        for (const auto& g : group) result.push_back(devDir + "/" + g.second);
    }
    return result;
}

namespace {

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The link in dir (by-id, by-path) that leads to the device; empty when none does.
std::string LinkTo(const std::string& dir, const std::string& device)
{
    std::string found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    char real[PATH_MAX];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = dir + "/" + e->d_name;
        if (realpath(link.c_str(), real) && device == real && (found.empty() || link < found)) found = link;
    }
    closedir(d);
    return found;
}

}  // namespace

PortDetails DescribePort(const std::string& device, const std::string& devDir, const std::string& sysTtyDir)
{
    PortDetails details;
    char real[PATH_MAX];
    const std::string path = realpath(device.c_str(), real) ? std::string(real) : device;
    details.byId = LinkTo(devDir + "/serial/by-id", path);
    details.byPath = LinkTo(devDir + "/serial/by-path", path);
    details.stableName = !details.byId.empty() ? details.byId : !details.byPath.empty() ? details.byPath : path;
    // From the tty up to the USB device that carries it: the first that has
    // a vendor ID.
    std::string dir = sysTtyDir + "/" + path.substr(path.rfind('/') + 1) + "/device";
    if (!realpath(dir.c_str(), real)) return details;
    for (dir = real; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        details.vendorId = Attribute(dir + "/idVendor");
        if (details.vendorId.empty()) continue;
        details.productId = Attribute(dir + "/idProduct");
        details.manufacturer = Attribute(dir + "/manufacturer");
        details.product = Attribute(dir + "/product");
        details.serial = Attribute(dir + "/serial");
        break;
    }
    return details;
}

PortDetails DescribePort(const std::string& device)
{
    return DescribePort(device, "/dev", "/sys/class/tty");
}

std::string ResolveComName(const std::string& name, const std::vector<std::string>& devices)
{
    const unsigned n = ComPortNumber(name);
    if (n == 0) return {};
    std::string var = "RADIODEMO_COM" + std::to_string(n);
    if (const char* mapped = std::getenv(var.c_str())) return mapped;
    return n <= devices.size() ? devices[n - 1] : std::string{};
}

std::vector<std::string> SerialDevices()
{
    return SerialDevices("/dev", "/sys/class/tty");
}

std::string ResolveComName(const std::string& name)
{
    return ResolveComName(name, SerialDevices());
}
