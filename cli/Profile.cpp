#include "Profile.h"

#include <cctype>
#include <cstdlib>
#include <set>

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : t_(text) {}
    void Blanks()
    {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    bool Take(char c)
    {
        Blanks();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Peek(char c)
    {
        Blanks();
        return i_ < t_.size() && t_[i_] == c;
    }
    bool String(std::string* out)
    {
        if (!Take('"')) return false;
        out->clear();
        while (i_ < t_.size() && t_[i_] != '"') {
            if (t_[i_] == '\\') {
                if (++i_ >= t_.size()) return false;
                const char e = t_[i_];
                if (e != '"' && e != '\\' && e != '/') return false;  // no other escapes in a profile
            } else if (static_cast<unsigned char>(t_[i_]) < 0x20) {
                return false;
            }
            *out += t_[i_++];
        }
        return Take('"');
    }
    bool Integer(long* out)
    {
        Blanks();
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        const std::size_t digits = i_ - start - (t_[start] == '-' ? 1 : 0);
        if (digits == 0 || digits > 9) return false;
        if (digits > 1 && t_[i_ - digits] == '0') return false;  // JSON writes no leading zeros
        if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) return false;
        *out = std::strtol(t_.c_str() + start, nullptr, 10);
        return true;
    }
    bool AtEnd()
    {
        Blanks();
        return i_ == t_.size();
    }

private:
    const std::string& t_;
    std::size_t i_ = 0;
};

}  // namespace

bool ParseProfile(const std::string& text, Profile* p, std::string* why)
{
    Reader r(text);
    *p = Profile{};
    if (!r.Take('{')) return *why = "a profile is a JSON object", false;
    std::set<std::string> seen;
    bool first = true;
    while (!r.Take('}')) {
        if (!first && !r.Take(',')) return *why = "a profile is a JSON object: a ',' or '}' is missing", false;
        first = false;
        std::string key;
        if (!r.String(&key) || !r.Take(':')) return *why = "a profile's keys are strings followed by ':'", false;
        if (!seen.insert(key).second) return *why = "\"" + key + "\" is given twice", false;
        long n = 0;
        std::string s;
        if (key == "channel" || key == "baud") {
            if (!r.Integer(&n)) return *why = "\"" + key + "\" is a whole number", false;
            (key == "channel" ? p->channel : p->baud) = static_cast<int>(n);
        } else if (key == "air_rate" || key == "parity" || key == "id") {
            if (!r.String(&s)) return *why = "\"" + key + "\" is a string", false;
            if (s.empty()) return *why = "\"" + key + "\" is empty", false;
            (key == "air_rate" ? p->airRate : key == "parity" ? p->parity : p->id) = s;
        } else {
            return *why = "unknown key \"" + key + "\" (a profile has channel, air_rate, baud, parity, id)", false;
        }
    }
    if (!r.AtEnd()) return *why = "text after the profile's object", false;
    return true;
}

std::string ProfileJson(const Profile& p)
{
    std::string out = "{";
    auto add = [&](const std::string& item) { out += (out.size() > 1 ? ", " : "") + item; };
    if (p.channel) add("\"channel\": " + std::to_string(*p.channel));
    if (p.airRate) add("\"air_rate\": \"" + *p.airRate + "\"");
    if (p.baud) add("\"baud\": " + std::to_string(*p.baud));
    if (p.parity) add("\"parity\": \"" + *p.parity + "\"");
    if (p.id) add("\"id\": \"" + *p.id + "\"");
    return out + "}\n";
}
