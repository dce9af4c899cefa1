// The Win32-style serial calls on a pseudo-terminal.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <thread>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cli/PortTexts.h"
#include "platform/win32serial.h"
#include "serial/PortTables.h"
#include "pty_fixture.h"
#include "serial/LineSend.h"
#include "pty_pair.h"

namespace {

using Bytes = std::vector<unsigned char>;

HANDLE Open(const char* name = "COM1")
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD Queued(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT stat;
    ClearCommError(h, &errors, &stat);
    return stat.cbInQue;
}

// Waits until the port reports at least n queued bytes.
DWORD WaitQueued(HANDLE h, DWORD n)
{
    for (int i = 0; i < 100 && Queued(h) < n; ++i) Sleep(5);
    return Queued(h);
}

class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        h = Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool Apply(DWORD rate, BYTE parity, DWORD check, BYTE stop = ONESTOPBIT)
    {
        DCB d{};
        EXPECT_TRUE(GetCommState(h, &d));
        d.BaudRate = rate;
        d.ByteSize = 8;
        d.Parity = parity;
        d.fParity = check;
        d.StopBits = stop;
        return SetCommState(h, &d) == TRUE;
    }

    Pty pty;
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(SerialOnPty, OpensRawLikeAComPort)
{
    const termios t = pty.Settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialOnPty, SettingsReachTheLine)
{
    struct Case {
        DWORD rate;
        speed_t speed;
        BYTE parity;
        DWORD check;
        BYTE stop;
        bool inpck, parodd, cstopb;
    };
    const Case cases[] = {
        {1200, B1200, NOPARITY, 0, ONESTOPBIT, false, false, false},
        {9600, B9600, ODDPARITY, 1, ONESTOPBIT, true, true, false},
        {19200, B19200, EVENPARITY, 1, ONESTOPBIT, true, false, false},
        {57600, B57600, ODDPARITY, 0, ONESTOPBIT, false, true, false},  // parity without its check
        {115200, B115200, NOPARITY, 1, TWOSTOPBITS, false, false, true},  // a check without parity is none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(Apply(c.rate, c.parity, c.check, c.stop));
        // The same settings once more: the line has them, so that is no
        // failure, although a pty refuses a parity it already has.
        ASSERT_TRUE(Apply(c.rate, c.parity, c.check, c.stop));
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
        DCB d{};
        ASSERT_TRUE(GetCommState(h, &d));
        EXPECT_EQ(d.BaudRate, c.rate);
        EXPECT_EQ(d.ByteSize, 8);
        EXPECT_EQ(d.fParity != 0, c.inpck);
    }
}

TEST_F(SerialOnPty, RefusesSettingsTheLineCannotTake)
{
    ASSERT_TRUE(Apply(4800, NOPARITY, 0));
    for (DWORD rate : {0u, 12345u, 76800u}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(Apply(rate, NOPARITY, 0));
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    }
    DCB d{};
    GetCommState(h, &d);
    d.ByteSize = 9;
    EXPECT_FALSE(SetCommState(h, &d));
    d.ByteSize = 8;
    d.Parity = 3;  // mark
    EXPECT_FALSE(SetCommState(h, &d));
}

TEST_F(SerialOnPty, ReadTimeoutsWaitAsTheySay)
{
    using namespace std::chrono;
    struct Case {
        const char* what;
        COMMTIMEOUTS timeouts;
        DWORD toRead;
        int sendAfterMs;  // "ab" comes then; -1: nothing comes
        DWORD expected;
        int minMs, maxMs;
    };
    const Case cases[] = {
        {"as opened: never waits", {MAXDWORD, 0, 0, 0, 0}, 8, 40, 0, 0, 20},
        {"total: nothing comes", {0, 0, 100, 0, 0}, 8, -1, 0, 95, 300},
        {"total: all that was asked comes early", {0, 0, 1000, 0, 0}, 2, 40, 2, 35, 500},
        {"first bytes within the constant", {MAXDWORD, MAXDWORD, 1000, 0, 0}, 8, 40, 2, 35, 500},
        {"first bytes: nothing comes", {MAXDWORD, MAXDWORD, 80, 0, 0}, 8, -1, 0, 75, 300},
        {"interval: the bytes stop coming", {30, 0, 2000, 0, 0}, 8, 40, 2, 65, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PurgeComm(h, PURGE_RXCLEAR);
        ASSERT_TRUE(SetCommTimeouts(h, &c.timeouts));
        std::thread sender([&] {
            if (c.sendAfterMs < 0) return;
            std::this_thread::sleep_for(milliseconds(c.sendAfterMs));
            pty.Send({'a', 'b'});
        });
        unsigned char buf[16];
        DWORD n = 99;
        const auto start = steady_clock::now();
        EXPECT_TRUE(ReadFile(h, buf, c.toRead, &n, nullptr));
        const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
        sender.join();
        EXPECT_EQ(n, c.expected);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
    }
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, 30u);
}

TEST_F(SerialOnPty, CarriesEveryByteUnchangedBothWays)
{
    // Control characters a terminal would act on: ^C, CR, LF, XON, XOFF, DEL.
    const Bytes frame = {0x03, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x00, 0xFF, 0x55, 0xAA};
    pty.Send(frame);
    ASSERT_EQ(WaitQueued(h, frame.size()), frame.size());
    Bytes got(frame.size() + 4);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
    got.resize(n);
    EXPECT_EQ(got, frame);
    EXPECT_TRUE(pty.Receive(50).empty()) << "the port echoed what it received";

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(pty.Receive(200, frame.size()), frame);
}

TEST_F(SerialOnPty, ReadingWithNothingQueuedNeverWaits)
{
    unsigned char buf[16];
    DWORD n = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(SerialOnPty, PurgeDiscardsQueuedInput)
{
    pty.Send({1, 2, 3, 4, 5});
    ASSERT_EQ(WaitQueued(h, 5), 5u);
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_EQ(Queued(h), 0u);
    pty.Send({6});
    ASSERT_EQ(WaitQueued(h, 1), 1u);
    unsigned char b = 0;
    DWORD n = 0;
    ReadFile(h, &b, 1, &n, nullptr);
    EXPECT_EQ(b, 6);
}

TEST_F(SerialOnPty, ReportsNoLineErrorsWhereTheDriverKeepsNone)
{
    pty.Send({0x55});
    WaitQueued(h, 1);
    DWORD errors = 0xFFFF;
    COMSTAT stat;
    EXPECT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 1u);
}

TEST_F(SerialOnPty, NoSharing)
{
    // Held by this program.
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    // Held by another program that locks the device the usual way.
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    const int other = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    close(other);
    // Free again.
    h = Open();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
}

TEST_F(SerialOnPty, KeepsOutProgramsThatDoNotLock)
{
    // The exclusive mode binds every user but root, so the other program runs
    // as nobody when the test runs as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another program opened the port";

    // Closed, the port is free for everybody again.
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST_F(SerialOnPty, VanishedPortFailsFastAndReportsNothingQueued)
{
    unsigned char none[8];
    DWORD nothing = 0;
    EXPECT_TRUE(ReadFile(h, none, sizeof none, &nothing, nullptr));  // no data yet...
    EXPECT_EQ(Queued(h), 0u);
    EXPECT_FALSE(CommDeviceGone(h));  // ...is not gone
    pty.CloseMaster();  // the adapter is pulled out
    const auto start = std::chrono::steady_clock::now();
    DWORD errors = 0;
    COMSTAT stat;
    stat.cbInQue = 77;
    EXPECT_FALSE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    const Bytes frame(64, 0x55);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    unsigned char buf[8];
    DWORD n = 5;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(CommDeviceGone(h));  // gone, not merely quiet
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
}

TEST_F(SerialOnPty, WriteThatCannotCompleteGivesUpInBoundedTime)
{
    // Nobody reads the master: the line fills up and takes no more.
    ASSERT_TRUE(Apply(1000000, NOPARITY, 0));
    const Bytes block(512 * 1024, 0x41);
    DWORD written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(written, block.size());
    EXPECT_GT(written, 0u);  // what the line took is told
    EXPECT_FALSE(CommDeviceGone(h));  // stalled, not gone
    // A second of taking nothing, however long the block would take (5.2 s
    // of 10-bit characters at 1 Mbit/s); a pty may still take a morsel late.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    // Closing with the output stuck does not wait for it.
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(200));
}

TEST(Serial, CallsOnAHandleThatIsNotOpenFail)
{
    Pty pty;
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    for (HANDLE bad : {INVALID_HANDLE_VALUE, h, static_cast<HANDLE>(nullptr)}) {
        DCB d{};
        COMSTAT stat;
        DWORD n = 0;
        unsigned char b = 0;
        EXPECT_FALSE(GetCommState(bad, &d));
        EXPECT_FALSE(SetCommState(bad, &d));
        EXPECT_FALSE(PurgeComm(bad, PURGE_RXCLEAR));
        EXPECT_FALSE(ClearCommError(bad, &n, &stat));
        EXPECT_FALSE(ReadFile(bad, &b, 1, &n, nullptr));
        EXPECT_FALSE(WriteFile(bad, &b, 1, &n, nullptr));
        EXPECT_FALSE(CloseHandle(bad));
    }
}

TEST(Serial, OnlyTerminalsOpen)
{
    const std::string file = ::testing::TempDir() + "/not-a-port";
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        const char* path;  // nullptr: no mapping
    };
    const Case cases[] = {
        {"COM1", "/dev/null"},
        {"COM1", file.c_str()},
        {"COM1", "/nonexistent/ttyUSB0"},
        {"COM0", nullptr},
        {"COMX", nullptr},
        {"LPT1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.path ? c.path : ""));
        if (c.path) setenv("RADIODEMO_COM1", c.path, 1);
        EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE);
        unsetenv("RADIODEMO_COM1");
    }
    std::remove(file.c_str());
}

// A user whom the device refuses is told to join the dialout group only where
// that group is the device's; the opening runs as nobody, as a user without
// the right would.
TEST(Serial, PermissionHintFollowsTheDevicesGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a device to a group";
    struct Case {
        const char* group;
        std::string text;
    };
    const Case cases[] = {
        {"dialout", "permission denied; join the dialout group (sudo usermod -aG dialout $USER) and log in again"},
        {"root", "permission denied (the device belongs to the group root)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Pty pty;
        const struct group* g = getgrnam(c.group);
        ASSERT_TRUE(g);
        ASSERT_EQ(chown(pty.path().c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(chmod(pty.path().c_str(), 0660), 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            PortResult result;
            const HANDLE h = OpenCommPort("COM1", &result);
            const std::string text = PortResultText(result);
            _exit(h == INVALID_HANDLE_VALUE && write(out[1], text.data(), text.size()) > 0 ? 0 : 1);
        }
        close(out[1]);
        std::string text(512, '\0');
        const ssize_t n = read(out[0], text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the port opened as nobody";
        EXPECT_EQ(text, "COM1 (" + pty.path() + "): " + c.text);
    }
}

TEST(Serial, OpenArgumentsOtherThanAComPortsAreRefused)
{
    Pty pty;
    EXPECT_EQ(CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 1, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);  // shared
    EXPECT_EQ(CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, 2, 0, nullptr),
              INVALID_HANDLE_VALUE);  // create
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(ComNames, MappingFromTheEnvironment)
{
    setenv("RADIODEMO_COM3", "/tmp/radio-pty", 1);
    EXPECT_EQ(ResolveComName("COM3"), "/tmp/radio-pty");
    EXPECT_EQ(ResolveComName("com3"), "/tmp/radio-pty");
    unsetenv("RADIODEMO_COM3");
    for (const char* bad : {"COM0", "COM", "COM-1", "COM1x", "PORT1", ""}) EXPECT_EQ(ResolveComName(bad), "") << bad;
}

TEST(ComNames, DevicesCountUsbThenAcmThenRealUarts)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / "serial-tree";
    fs::remove_all(root);
    fs::create_directories(root / "dev");
    for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS12", "tty0", "ttyUSBx", "null"})
        std::ofstream(root / "dev" / n);
    // ttyS0 and ttyS12 have no chip behind them (type 0); ttyS1 has one.
    for (auto [n, type] : {std::pair{"ttyS0", "0"}, {"ttyS1", "4"}, {"ttyS12", "0"}}) {
        fs::create_directories(root / "sys" / n);
        std::ofstream(root / "sys" / n / "type") << type << "\n";
    }
    const std::string dev = (root / "dev").string();
    const std::vector<std::string> expected = {dev + "/ttyUSB2", dev + "/ttyUSB10", dev + "/ttyACM0",
                                               dev + "/ttyS1"};
    EXPECT_EQ(SerialDevices(dev, (root / "sys").string()), expected);
    fs::remove_all(root);
}

TEST(ComNames, AnAdapterIsDescribedByItsStableNamesAndUsbDevice)
{
    // A made-up tree as udev and sysfs lay it out: the tty's device is the
    // USB interface, its parent the USB device with the IDs.
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / "adapter-tree";
    fs::remove_all(root);
    const fs::path usb = root / "devices" / "usb1" / "1-2";
    fs::create_directories(usb / "1-2:1.0" / "ttyUSB0");
    for (auto [file, text] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
                              {"product", "FT232R USB UART"}, {"serial", "A1B2C3"}})
        std::ofstream(usb / file) << text << "\n";
    fs::create_directories(root / "sys");
    fs::create_symlink(usb / "1-2:1.0" / "ttyUSB0", root / "sys" / "ttyUSB0");
    fs::create_symlink(usb / "1-2:1.0", usb / "1-2:1.0" / "ttyUSB0" / "device");
    fs::create_directories(root / "dev" / "serial" / "by-id");
    fs::create_directories(root / "dev" / "serial" / "by-path");
    std::ofstream(root / "dev" / "ttyUSB0");
    std::ofstream(root / "dev" / "ttyUSB1");
    const std::string byId = (root / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0").string();
    const std::string byPath = (root / "dev" / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:2:1.0-port0").string();
    fs::create_symlink("../../ttyUSB0", byId);
    fs::create_symlink("../../ttyUSB0", byPath);

    const PortDetails d =
        DescribePort((root / "dev" / "ttyUSB0").string(), (root / "dev").string(), (root / "sys").string());
    EXPECT_EQ(d.byId, byId);
    EXPECT_EQ(d.byPath, byPath);
    EXPECT_EQ(d.stableName, byId);
    EXPECT_EQ(d.vendorId + ":" + d.productId, "0403:6001");
    EXPECT_EQ(d.manufacturer + "/" + d.product + "/" + d.serial, "FTDI/FT232R USB UART/A1B2C3");
    // As radioctl's ports and the port dialog's tips tell it.
    EXPECT_EQ(AdapterText(d), "0403:6001  FTDI  FT232R USB UART  serial A1B2C3  " + byId + "  " + byPath);
    // A port with no links and no USB device behind it is known by its path.
    const PortDetails bare =
        DescribePort((root / "dev" / "ttyUSB1").string(), (root / "dev").string(), (root / "sys").string());
    EXPECT_EQ(bare.stableName, fs::canonical(root / "dev" / "ttyUSB1").string());
    EXPECT_EQ(bare.byId + bare.byPath + bare.vendorId + bare.serial, "");
    EXPECT_EQ(AdapterText(bare), "");
    fs::remove_all(root);
}

TEST(LineErrors, ChangeOfTheDriverCountersSinceTheLastCall)
{
    struct Case {
        LineErrorCounters before, now;
        DWORD errors;
    };
    const std::uint32_t top = 0xFFFFFFFFu;
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {{5, 6, 7, 8}, {5, 6, 7, 8}, 0},
        {{0, 0, 0, 0}, {1, 0, 0, 0}, CE_RXPARITY},
        {{0, 0, 0, 0}, {0, 2, 0, 0}, CE_FRAME},
        {{0, 0, 0, 0}, {0, 0, 3, 0}, CE_OVERRUN},
        {{0, 0, 0, 0}, {0, 0, 0, 1}, CE_BREAK},
        {{1, 1, 1, 1}, {2, 2, 2, 2}, CE_RXPARITY | CE_FRAME | CE_OVERRUN | CE_BREAK},
        {{top, 0, 0, 0}, {0, 0, 0, 0}, CE_RXPARITY},   // the counter wrapped
        {{top, top, 0, 0}, {top, top, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CommErrorsFromCounters(c.before, c.now), c.errors);
}

}  // namespace

namespace {

// A send on a line that nobody reads, turn by turn on a clock of the test's:
// the line has the time all it took needs at its rate (the parity bit
// included), and a second; a take after a pause gives it the time of what
// that take adds, counted from then.
TEST(LineSendOnPty, GivesUpOnceTheLineHadTimeForAllItTookAndASecond)
{
    struct Case {
        BYTE baudIdx, parityIdx;
        int bitsPerByte;
        DWORD rate;
    };
    for (const Case c : {Case{7, 0, 10, 115200}, Case{3, 0, 10, 9600}, Case{3, 2, 11, 9600}}) {
        SCOPED_TRACE(c.rate * 10 + c.parityIdx);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        SerialPort port;
        ASSERT_TRUE(port.Open("COM1").ok());
        port.SetSettings(c.baudIdx, c.parityIdx);
        ASSERT_TRUE(port.ApplySettings());
        const auto wire = [&](std::size_t n) {
            return std::chrono::microseconds(static_cast<long long>(n) * c.bitsPerByte * 1000000 / c.rate);
        };
        // Until the line is full: a pty makes room on its own for a while
        // after a write (its driver moves bytes on to the far side's buffer
        // in the background), so full is taking nothing twice, 50 ms apart.
        const auto fill = [&](LineSend& send, LineSend::Clock::time_point at) {
            for (int idle = 0, turns = 0; idle < 2 && turns < 100; ++turns) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                idle = send.Turn(port, at) == 0 ? idle + 1 : 0;
            }
        };
        const std::chrono::milliseconds margin(20), second(1000);
        LineSend send;
        const auto t0 = LineSend::Clock::now();
        send.Start(std::string(400000, 'x'), t0);
        EXPECT_GT(send.Turn(port, t0), 0u);
        fill(send, t0);
        ASSERT_TRUE(send.going());
        const std::size_t first = send.taken();
        // Each take is rounded down to the microsecond.
        EXPECT_NEAR(static_cast<double>((send.lineFreeAt() - t0).count()),
                    static_cast<double>(std::chrono::nanoseconds(wire(first)).count()), 1e6);
        const auto limit = send.lineFreeAt() + second;
        EXPECT_EQ(send.Turn(port, limit - margin), 0u);
        EXPECT_TRUE(send.going());
        // The far side reads, late: what the line takes then has its own
        // time from then on.
        const auto late = limit + margin;
        ASSERT_FALSE(pty.Receive(50).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GT(send.Turn(port, late), 0u);
        fill(send, late);
        ASSERT_TRUE(send.going());
        const std::size_t more = send.taken() - first;
        EXPECT_NEAR(static_cast<double>((send.lineFreeAt() - late).count()),
                    static_cast<double>(std::chrono::nanoseconds(wire(more)).count()), 1e6);
        send.Turn(port, send.lineFreeAt() + second - margin);
        EXPECT_TRUE(send.going());
        send.Turn(port, send.lineFreeAt() + second + margin);
        EXPECT_EQ(send.state(), LineSend::State::GaveUp);
        EXPECT_EQ(send.taken(), first + more);
        EXPECT_LT(send.taken(), send.size());
        // Emptying the pty lets the line take the rest, which closing drops.
        while (!pty.Receive(0).empty()) {
        }
    }
}

// A long send into a null-modem pair of ptys whose far side reads at the
// line's rate: the pair swallows some 34 KB, then hands back room in bursts
// of about 12 KB with gaps of seconds at this rate; the send rides them out
// to its last byte, turn by turn as the window sends.
TEST(LineSendOnPtyPair, GoesOnThroughThePairsBurstsToTheLastByte)
{
    PtyPair pair;
    ASSERT_TRUE(pair.ok()) << "socat makes the pair";
    SerialPort port;
    ASSERT_TRUE(port.Open("COM1").ok());
    port.SetSettings(5, 0);  // 38400: 3840 B/s
    ASSERT_TRUE(port.ApplySettings());
    std::string bytes(48000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    pair.StartReading(3840);
    LineSend send;
    send.Start(bytes);
    while (send.going()) {
        send.Turn(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(send.state(), LineSend::State::Done) << send.taken() << " of " << send.size();
    for (int i = 0; i < 300 && pair.receivedSize() < bytes.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.StopReading();
    EXPECT_TRUE(pair.received() == bytes) << pair.receivedSize() << " bytes arrived";
}

}  // namespace

// The radio runs at one stop bit, and a line left at what it was found at
// (here two) would garble every byte on a real UART.
TEST(SerialPortOnPty, TheLineSetUpPutsOneStopBit)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_NE(pty.Settings().c_cflag & CSTOPB, 0u) << "the line starts at two stop bits";
    SerialPort port;
    ASSERT_TRUE(port.Open("COM1").ok());
    port.SetSettings(3, 2);
    ASSERT_TRUE(port.ApplySettings());
    EXPECT_EQ(pty.Settings().c_cflag & CSTOPB, 0u);
}

// What was queued before a command frame (what trailed an earlier reply, a
// stray byte, a line that never went quiet) is no part of its reply: the
// service window's test exchange takes everything queued after its wait as
// the reply, and a read step judges its reply from the first byte queued.
TEST(SerialPortOnPty, ACommandFrameDropsWhatCameBeforeIt)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open("COM1").ok());
    port.SetSettings(0, 0);  // 1200: the frame below is a second on the wire
    ASSERT_TRUE(port.ApplySettings());
    pty.Send({0x12, 0x55});
    for (int i = 0; i < 100 && port.Queued() < 2; ++i) Sleep(5);
    ASSERT_EQ(port.Queued(), 2u);
    const std::vector<BYTE> frame(120, 0x33);
    port.SendFrame(frame.data(), static_cast<DWORD>(frame.size()));
    ASSERT_EQ(pty.Receive(200, frame.size()).size(), frame.size());
    const Bytes reply = {0x55, 0xAA, 0x02, 0x20, 0x00, 0x22};
    pty.Send(reply);
    for (int i = 0; i < 100 && port.Queued() < reply.size(); ++i) Sleep(5);
    BYTE got[16] = {};
    const DWORD n = port.Read(got, sizeof got);
    EXPECT_EQ(Bytes(got, got + n), reply);
}
