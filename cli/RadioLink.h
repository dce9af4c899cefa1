// radioctl's line to the radio: the shared port object, and on it the
// shared sequencer driven on the clock (asleep on the line until bytes come
// or the sequencer's next deadline, so that each reply is judged as soon as
// it is complete), and for the data terminal and the production test, waits
// for bytes with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "protocol/SequencerLink.h"
#include "serial/SerialPort.h"

using Bytes = std::vector<BYTE>;

class RadioLink : private PortListener {
public:
    RadioLink() { port_.SetListener(this); }
    RadioLink(const RadioLink&) = delete;
    RadioLink& operator=(const RadioLink&) = delete;

    // "COMn" as the window names ports, or a device path. False with the
    // reason in *why when it does not open.
    bool Open(const std::string& port, std::string* why);
    // The first of COM1 to COM8 that opens, as the window's scan does.
    bool OpenFirstFree(std::string* why);
    void Close() { port_.Close(); }
    bool IsOpen() const { return port_.IsOpen(); }
    const std::string& port() const { return name_; }
    const std::string& device() const { return device_; }

    // The line set-up: 8 data bits, one stop bit, the baud rate and parity
    // of the tables.
    bool SetLine(BYTE baudIdx, BYTE parityIdx);
    BYTE baudIdx() const { return port_.baudIdx(); }
    BYTE parityIdx() const { return port_.parityIdx(); }
    const LineSettings& line() const { return port_.line(); }

    // Starts a detection from the settings given, leading to a read, or to
    // a write of the request, and drives it to its end (with untilFound,
    // only until the radio is found). With firstTry, the first probe tries
    // those settings (see Sequencer::BeginDetection). Answers the last
    // event: ReadDone, WriteDone, Found, Failed, NoRadio; None when the
    // device has gone.
    Sequencer::Event RunDetection(Sequencer& seq, const LineSettings& from, bool write, const WriteRequest& w = {},
                                  bool untilFound = false, const LineSettings* firstTry = nullptr);
    // A detection, a read or a send stops at the next look at the line once
    // *flag is set (RunDetection then answers None, and Stopped() says so); the
    // steps of a write go on to their end whatever it says, so that a radio
    // is never left half-written by the program's own choice.
    void SetStop(const std::atomic<bool>* flag) { stop_ = flag; }
    bool Stopped() const { return stopped_; }
    // Every frame out and every reply in, the sequencer's and the
    // exchanges', and every byte dropped unread, is told to the listener
    // (none: nobody is told).
    void SetFrameListener(std::unique_ptr<FrameListener> frames)
    {
        frames_ = std::move(frames);
        port_.SetDropListener(frames_.get());
    }

    // Sends the frame (n bytes) and, ms after it was handed to the port,
    // counts what is queued (*queued) and takes it when that is at most keep
    // bytes; more are purged unread. The production test waits so, as the
    // window does, since its replies have no length known beforehand. False
    // when the device has gone.
    bool ExchangeAfterWait(const BYTE* frame, DWORD n, int ms, DWORD keep, Bytes* reply, DWORD* queued);
    // Drops what comes until the line has been quiet for quietForMs (0: a
    // byte or two), or giveUpMs have passed (0: a while, as an exchange
    // waits). False when the device has gone.
    bool WaitQuiet(int giveUpMs = 0, int quietForMs = 0);
    // The device has gone (an adapter pulled out) since the port opened.
    bool Gone() const { return gone_; }

    // What is queued, or else the first bytes that come within ms (up to n
    // of them). False when the device has gone.
    bool Receive(BYTE* out, DWORD n, int ms, DWORD* got);
    // The echo of a link test's send: what comes before until, ending once
    // the line has been quiet for EchoPause after something came (the far
    // station sends its echo when the air has been quiet for as long, as the
    // window's echo station does). Each turn of the wait asks goOn whether
    // to wait on (false: stop now, with what came). False when the device
    // has gone.
    static constexpr std::chrono::milliseconds EchoPause{350};
    bool GatherEcho(std::chrono::steady_clock::time_point until, std::string* got, const std::function<bool()>& goOn);
    // Writes the bytes and waits until they are on their way, as long as the
    // line goes on taking them at its rate (see LineSend: the window's long
    // sends follow the same rule); false when the line stopped taking them
    // (*written tells how many it took), the device has gone, or *flag of
    // SetStop was set (Stopped() then says so).
    bool Send(const BYTE* data, DWORD n, DWORD* written);

private:
    void PortGone(const std::string&) override { gone_ = true; }
    void PortRefused(const std::string&) override {}
    int WireMs(DWORD bytes) const;

    SerialPort port_;
    std::unique_ptr<FrameListener> frames_;
    std::string name_, device_;  // kept when the port closes, for the report
    bool gone_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    bool stopped_ = false;
    bool settled_ = false;  // set and purged, nothing sent since
};
