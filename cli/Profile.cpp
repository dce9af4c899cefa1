#include "Profile.h"

#include <cctype>
#include <climits>
#include <set>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The profile as the parser meets it, event by event: a flat object of the
// known keys, each once, each value of its own type. A profile is refused at
// the first thing that makes it none, with what that is. The parser is
// nlohmann's, strict as JSON is (no leading zeros, no trailing commas, UTF-8);
// what JSON allows and a profile does not (a key twice, a nested value, a
// fraction for a number) is refused here.
class ProfileReader : public nlohmann::json_sax<Json> {
public:
    ProfileReader(const std::string& text, Profile* profile, std::string* why)
        : text_(text), p_(*profile), why_(*why)
    {
    }

    bool start_object(std::size_t) override
    {
        if (state_ == State::Start) return Next(State::Key);
        return Misplaced();
    }
    bool end_object() override { return Next(State::Done); }
    bool key(string_t& key) override
    {
        if (!seen_.insert(key).second) return Refuse("\"" + key + "\" is given twice");
        if (key == "channel" || key == "baud") {
            number_ = true;
        } else if (key == "air_rate" || key == "parity" || key == "id") {
            number_ = false;
        } else {
            return Refuse("unknown key \"" + key + "\" (a profile has channel, air_rate, baud, parity, id)");
        }
        key_ = key;
        return Next(State::Value);
    }
    bool number_unsigned(number_unsigned_t n) override
    {
        if (n > static_cast<number_unsigned_t>(INT_MAX)) return TooLarge();
        return Integer(static_cast<int>(n));
    }
    bool number_integer(number_integer_t n) override
    {
        if (n < INT_MIN || n > INT_MAX) return TooLarge();
        return Integer(static_cast<int>(n));
    }
    bool number_float(number_float_t, const string_t& text) override
    {
        // Digits alone that no integer holds are a whole number, too large.
        if (state_ == State::Value && number_ && text.find_first_of(".eE") == std::string::npos) return TooLarge();
        return Misplaced();
    }
    bool string(string_t& s) override
    {
        if (state_ != State::Value || number_) return Misplaced();
        if (s.empty()) return Refuse("\"" + key_ + "\" is empty");
        // No value of a table holds one; "9600\u0000" is not 9600.
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7F) return Refuse("\"" + key_ + "\" holds a control character");
        (key_ == "air_rate" ? p_.airRate : key_ == "parity" ? p_.parity : p_.id) = s;
        return Next(State::Key);
    }
    bool boolean(bool) override { return Misplaced(); }
    bool null() override { return Misplaced(); }
    bool binary(binary_t&) override { return Misplaced(); }
    bool start_array(std::size_t) override { return Misplaced(); }
    bool end_array() override { return Misplaced(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        if (!why_.empty()) return false;  // refused already
        switch (state_) {
        case State::Start: return Refuse("a profile is a JSON object");
        case State::Done: return Refuse("text after the profile's object");
        case State::Key: {
            // position counts the bytes read, the one refused the last.
            const std::size_t at = position >= 1 && position <= text_.size() ? position - 1 : text_.size();
            std::size_t before = at;
            while (before > 0 && std::isspace(static_cast<unsigned char>(text_[before - 1]))) --before;
            const char last = before > 0 ? text_[before - 1] : '{';
            if (last == '{' || last == ',') return Refuse("a profile's keys are strings followed by ':'");
            // Right behind a number's digits: the number goes on where JSON
            // ends it ("05", a leading zero).
            if (afterNumber_ && at < text_.size() && before == at && std::isdigit(static_cast<unsigned char>(text_[at])))
                return Refuse(TypeText());
            return Refuse("a profile is a JSON object: a ',' or '}' is missing");
        }
        case State::Value:
            // The key's ':' is missing: the library calls it the object
            // separator (the key is told before the ':' is read).
            if (std::string(e.what()).find("separator") != std::string::npos)
                return Refuse("a profile's keys are strings followed by ':'");
            return Refuse(TypeText());
        }
        return Refuse("a profile is a JSON object");
    }

private:
    enum class State { Start, Key, Value, Done };

    bool Next(State s)
    {
        afterNumber_ = false;
        state_ = s;
        return true;
    }
    bool Integer(int n)
    {
        if (state_ != State::Value || !number_) return Misplaced();
        (key_ == "channel" ? p_.channel : p_.baud) = n;
        Next(State::Key);
        afterNumber_ = true;
        return true;
    }
    // A value where none may be, or of the wrong type.
    bool Misplaced()
    {
        if (state_ == State::Start) return Refuse("a profile is a JSON object");
        return Refuse(TypeText());
    }
    bool TooLarge() { return Refuse("\"" + key_ + "\" is too large a number"); }
    std::string TypeText() const { return "\"" + key_ + "\" is " + (number_ ? "a whole number" : "a string"); }
    bool Refuse(const std::string& why)
    {
        why_ = why;
        return false;
    }

    const std::string& text_;
    Profile& p_;
    std::string& why_;
    State state_ = State::Start;
    std::set<std::string> seen_;
    std::string key_;
    bool number_ = false;       // the key's value is a number (else a string)
    bool afterNumber_ = false;  // the value just ended was a number
};

}  // namespace

bool ParseProfile(const std::string& text, Profile* p, std::string* why)
{
    *p = Profile{};
    why->clear();
    ProfileReader reader(text, p, why);
    if (Json::sax_parse(text, &reader) && why->empty()) return true;
    if (why->empty()) *why = "a profile is a JSON object";
    *p = Profile{};
    return false;
}

std::string ProfileJson(const Profile& p)
{
    // Keys in the order a person reads them, one line, each value written
    // (and escaped) by the JSON library.
    std::string out = "{";
    auto add = [&](const char* key, const Json& value) {
        out += (out.size() > 1 ? ", " : "") + Json(key).dump() + ": " +
               value.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    if (p.channel) add("channel", *p.channel);
    if (p.airRate) add("air_rate", *p.airRate);
    if (p.baud) add("baud", *p.baud);
    if (p.parity) add("parity", *p.parity);
    if (p.id) add("id", *p.id);
    return out + "}\n";
}
