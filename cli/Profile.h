// A radio profile: the values to program, as a flat JSON object with the
// keys channel, air_rate, baud, parity and id, any subset of them.
//   {"channel": 5, "air_rate": "9600", "baud": 19200, "parity": "even", "id": "1234"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct Profile {
    std::optional<int> channel;          // 1..12
    std::optional<std::string> airRate;  // as the window's list shows it
    std::optional<int> baud;             // bits per second
    std::optional<std::string> parity;   // none, odd, even
    std::optional<std::string> id;       // four hex digits, the ID's two bytes
};

// The most a profile file may hold; a larger one is no profile.
constexpr std::size_t ProfileMaxBytes = 64 * 1024;

// False, with what is wrong in *why, for text that is no JSON object, an
// unknown or repeated key, a value of the wrong type, or an empty string.
// Whether a value is in its table is checked where it is used.
bool ParseProfile(const std::string& text, Profile* profile, std::string* why);
std::string ProfileJson(const Profile& profile);
