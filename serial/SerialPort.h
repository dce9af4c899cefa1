// The one serial port a program talks to the radio through, as an object:
// opened by its name or by the scan of COM1 to COM8, put at a baud rate and
// parity of the tables, asked what is queued, read, written, purged, closed.
//
// It holds the line's settings with the port (the radio answers only at the
// settings the line runs at, so they are the radio's too) and the reply-wait
// factor that goes with them. When its device goes away or it refuses a
// setting, it closes itself and tells its listener; it never calls up into
// whatever shows it.
#pragma once

#include <string>

#include "PortTables.h"
#include "platform/win32serial.h"

// What a port has to report to the program that uses it.
class PortListener {
public:
    virtual ~PortListener() = default;
    // The device has gone (a USB adapter pulled out, a hung-up line): the
    // port is closed already; name is the one it was opened with.
    virtual void PortGone(const std::string& name) = 0;
    // The port refused the baud rate or parity of ApplySettings and has been
    // closed.
    virtual void PortRefused(const std::string& name) = 0;
};

// Told of bytes that arrived and were let go of unread: what a purge of the
// input drops (read just before it, so that someone who traces the line sees
// every byte that came), and what a program drops on its own.
class DropListener {
public:
    virtual ~DropListener() = default;
    virtual void BytesDropped(const BYTE* bytes, DWORD n, const LineSettings& line) = 0;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void SetListener(PortListener* listener) { listener_ = listener; }
    // With a drop listener every purge of the input reads what is queued
    // first and tells it; without one a purge only purges.
    void SetDropListener(DropListener* listener) { drops_ = listener; }

    // Opens "COMn" or a device path for reading and writing, alone; whatever
    // was open is closed first. The result says why it did not open (ok()
    // when it did). The settings stay as they were.
    PortResult Open(const std::string& name);
    // The scan: the first of COM1 to COM8 that opens, at 9600 bit/s without
    // parity. When none opens, the result is NoFreePort and lists each port
    // that is there but did not open, and why (none listed: none is there).
    // The program tells them in its own words.
    PortResult OpenFirstFree();
    // Lets the port go (nothing is reported), once what was written has
    // left the line or the line's time for it has passed; the port gets
    // back the settings it had when it opened.
    void Close();

    bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return h_; }
    // n of the open "COMn"; 0 when none is open or the port was opened by a
    // device path.
    BYTE number() const { return number_; }
    const std::string& name() const { return name_; }      // as it was opened
    const std::string& device() const { return device_; }  // what the name reached

    BYTE baudIdx() const { return line_.baudIdx; }
    BYTE parityIdx() const { return line_.parityIdx; }
    BYTE waitFactor() const { return line_.waitFactor; }
    const LineSettings& line() const { return line_; }
    // Chooses the settings that the next ApplySettings puts on the port.
    void SetSettings(BYTE baudIdx, BYTE parityIdx)
    {
        line_.baudIdx = baudIdx;
        line_.parityIdx = parityIdx;
    }
    void SetWaitFactor(BYTE waitFactor) { line_.waitFactor = waitFactor; }

    // The line set-up: 8 data bits, one stop bit, the baud rate and parity
    // chosen (an index beyond the tables gives 9600 without parity), the
    // wait factor of that rate, both queues emptied. When the port refuses,
    // it is closed, the listener is told, and the answer is false.
    bool ApplySettings();
    // A probe's settings, as the detection tries them: the rate left as it
    // was for a baud index beyond the table, a refusal not reported, both
    // queues emptied. The wait factor is the probe's own.
    void SetProbeSettings(const LineSettings& probe);
    // "9600-N-1", for what the port runs at now.
    std::string SettingsText() const;

    // Bytes queued for reading, and the line errors since the last asking.
    // A device that has gone is let go of on the spot (see above): the
    // caller finds the port closed afterwards.
    DWORD Queued(DWORD* errors = nullptr);
    // Reads what is queued, up to n bytes; never waits.
    DWORD Read(BYTE* buffer, DWORD n);
    // Writes the bytes; false when the device stopped taking them (*written
    // tells how many it took), or has gone (then reported).
    bool Write(const void* data, DWORD n, DWORD* written);
    // Hands the driver what it takes of the bytes now, without waiting for
    // the line (see WriteCommAvailable); answers how many it took. A device
    // that has gone is reported.
    DWORD WriteAvailable(const void* data, DWORD n);
    // Bytes the driver holds that have not gone out on the line yet.
    DWORD OutQueued();
    void Purge(DWORD flags);
    // A command frame, so that only what arrives after it counts as its
    // reply: the output queue purged, the frame written, the input purged
    // (while the frame can still be on its way: never a reply begun).
    void SendFrame(const BYTE* frame, DWORD count);

private:
    // After a failed call: whether the device has gone; if so, reported.
    bool Lost();
    // Reads what is queued and tells the drop listener, at the settings the
    // bytes came at.
    void TellDropped();

    HANDLE h_ = INVALID_HANDLE_VALUE;
    BYTE number_ = 0;
    std::string name_, device_;
    LineSettings line_;
    DCB dcb_{};  // the settings as the port last reported them
#ifdef _WIN32
    DCB found_{};  // the settings before it was opened, put back on close
    bool foundKnown_ = false;
#endif
    PortListener* listener_ = nullptr;
    DropListener* drops_ = nullptr;
};
