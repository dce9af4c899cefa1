// radiodemo: configures and tests a radio data modem on a serial port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <QApplication>

#if defined(RADIODEMO_HAVE_XCB)
#include <xcb/xcb.h>
#endif

#include "AppWindows.h"
#include "app/vcl/texts.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"


namespace {

// The program's name as it was started: radiodemo, or radiodemo-zh for the
// Chinese texts.
const char* ProgramName(const char* argv0)
{
    const char* slash = std::strrchr(argv0, '/');
#if defined(_WIN32)
    if (const char* back = std::strrchr(argv0, '\\'); back && (!slash || back > slash)) slash = back;
#endif
    return slash ? slash + 1 : argv0;
}

void PrintUsage(std::FILE* to, const char* name)
{
    std::fprintf(to,
                 LangText("usage: %s [--help | --version]\n"
                          "The window that configures and tests a radio data modem on a serial port.\n"
                          "COMn is the n-th serial device present, or the device that RADIODEMO_COMn names.\n"
                          "Qt's own options, such as -platform, -style and -display, are taken as well.\n",
                          "用法: %s [--help | --version]\n"
                          "在串口上配置和测试数传电台的窗口程序。\n"
                          "COMn 是现有的第 n 个串口设备,或环境变量 RADIODEMO_COMn 指定的设备。\n"
                          "也接受 Qt 自己的选项,如 -platform、-style 和 -display。\n"),
                 name);
}

#if !defined(_WIN32)
// The value of Qt's option -name (or --name) on the command line, or nullptr.
const char* QtOption(int argc, char* argv[], const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && a[1] == '-') ++a;
        if (a[0] == '-' && std::strcmp(a + 1, name) == 0) return argv[i + 1];
    }
    return nullptr;
}

// Whether Qt will draw the window through X: the platform asked for, or the
// one it picks by itself outside a Wayland session.
bool ShowsThroughX(const char* platform)
{
    if (platform && *platform) return std::strncmp(platform, "xcb", 3) == 0 && !std::strchr(platform, ';');
    return !std::getenv("WAYLAND_DISPLAY");
}

// Qt's X plugin aborts the process when it cannot open its display; the
// display is tried here first, so that the user is told in one line.
bool XDisplayOpens(const char* display)
{
#if defined(RADIODEMO_HAVE_XCB)
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
#else
    (void)display;
    return true;
#endif
}
#endif

}  // namespace

int main(int argc, char* argv[])
{
    const char* name = argc > 0 ? ProgramName(argv[0]) : "radiodemo";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", name, RADIODEMO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout, name);
            return 0;
        }
    }
#if !defined(_WIN32)
    const char* platform = QtOption(argc, argv, "platform");
    if (!platform) platform = std::getenv("QT_QPA_PLATFORM");
    // Without a display Qt would abort with a message about reinstalling;
    // say what is missing instead.
    if (!platform && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     LangText("%s: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                              "start it in a desktop session, with ssh -X, or under xvfb-run\n",
                              "%s: 没有可显示窗口的显示器(DISPLAY 和 WAYLAND_DISPLAY 均未设置);"
                              "请在桌面会话中、用 ssh -X 或在 xvfb-run 下启动\n"),
                     name);
        return 1;
    }
    if (ShowsThroughX(platform)) {
        const char* display = QtOption(argc, argv, "display");
        if (!display) display = std::getenv("DISPLAY");
        if (display && !XDisplayOpens(display)) {
            std::fprintf(stderr,
                         LangText("%s: cannot open the display %s (no X server answers there, or it refused the "
                                  "connection)\n",
                                  "%s: 无法打开显示器 %s(那里没有 X 服务器应答,或者它拒绝了连接)\n"),
                         name, display);
            return 1;
        }
    }
#endif
    QApplication app(argc, argv);
    // Qt has taken its own options out; the program has none beyond --help
    // and --version, so whatever is left is a mistake the user should hear of.
    if (argc > 1) {
        std::fprintf(stderr,
                     argv[1][0] == '-' ? LangText("%s: unknown option %s\n", "%s: 未知选项 %s\n")
                                       : LangText("%s: unexpected argument %s\n", "%s: 多余的参数 %s\n"),
                     name, argv[1]);
        PrintUsage(stderr, name);
        return 2;
    }
    UseSystemTranslations();
    EndOnSignals();
    try {
        CreateAppWindows();
        Form1->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        return 0;
    } catch (...) {
        ShowErrorBox(QString());
        return 0;
    }
    // The event loop only ends through the exit paths, which end the process;
    // should it end otherwise, leave the same way.
    Form1->FileExitClick();
}
