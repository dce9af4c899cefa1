// radioctl's line to the radio: one port of our serial layer, and exchanges
// that wait for bytes with a deadline instead of polling on timer ticks. A
// frame goes out once the line has been quiet for the radio's turnaround,
// and its reply is judged as soon as it is complete.
#pragma once

#include <string>
#include <vector>

#include "platform/win32serial.h"

using Bytes = std::vector<BYTE>;

class RadioLink {
public:
    RadioLink() = default;
    ~RadioLink();
    RadioLink(const RadioLink&) = delete;
    RadioLink& operator=(const RadioLink&) = delete;

    // "COMn" as the window names ports, or a device path. False with the
    // reason in *why when it does not open.
    bool Open(const std::string& port, std::string* why);
    // The first of COM1 to COM8 that opens, as the window's scan does.
    bool OpenFirstFree(std::string* why);
    void Close();
    bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
    const std::string& port() const { return port_; }
    const std::string& device() const { return device_; }

    // 8 data bits, one stop bit, the baud rate and parity of the tables.
    bool SetLine(BYTE baudIdx, BYTE parityIdx);
    BYTE baudIdx() const { return baudIdx_; }
    BYTE parityIdx() const { return parityIdx_; }

    // Sends the frame (n bytes) and gathers what comes back: expected bytes,
    // or, when expected is 0, as many as the reply's LEN says. The reply is
    // to begin within the frame's time on the wire and replyTimeoutMs more. The reply's first
    // byte is the first byte after the frame; *errors gets the line errors
    // seen meanwhile. False when the device has gone.
    bool Exchange(const BYTE* frame, DWORD n, DWORD expected, int replyTimeoutMs, Bytes* reply,
                  DWORD* errors = nullptr);
    // The device has gone (an adapter pulled out) since the port opened.
    bool Gone() const { return gone_; }

    // What is queued, or else the first bytes that come within ms (up to n
    // of them). False when the device has gone.
    bool Receive(BYTE* out, DWORD n, int ms, DWORD* got);
    // Writes the bytes; false when the device stopped taking them (*written
    // tells how many it took) or has gone.
    bool Send(const BYTE* data, DWORD n, DWORD* written);

private:
    int WireMs(DWORD bytes) const;
    bool WaitQuiet();

    HANDLE h_ = INVALID_HANDLE_VALUE;
    std::string port_, device_;
    BYTE baudIdx_ = 3, parityIdx_ = 0;
    bool gone_ = false;
    bool settled_ = false;  // set and purged, nothing sent since
};
