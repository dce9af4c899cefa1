// A radio profile: the values to program, as a flat JSON object with the
// keys channel, air_rate, baud, parity and id, any subset of them.
//   {"channel": 5, "air_rate": "9600", "baud": 19200, "parity": "even", "id": "1234"}
#pragma once

#include <string>

struct Profile {
    int channel = -1;      // 1..12
    std::string airRate;   // as the window's list shows it
    int baud = -1;         // bits per second
    std::string parity;    // none, odd, even
    std::string id;        // four decimal digits
};

// False, with what is wrong in *why, for text that is no JSON object, an
// unknown key, or a value of the wrong type. The values themselves are
// checked where they are used.
bool ParseProfile(const std::string& text, Profile* profile, std::string* why);
std::string ProfileJson(const Profile& profile);
