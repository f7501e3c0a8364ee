#pragma once

#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace log {

// One typed argument of a bridge log line.
class Value
{
public:
    enum class Kind : uint8_t { None, String, Signed, Unsigned, Boolean, Character, Pointer, Float };

    static constexpr std::size_t MAX_STRING_LENGTH = 127;

    Value() = default;
    // Longer strings are shown up to MAX_STRING_LENGTH characters.
    static Value string(char const *text, std::size_t length);
    static Value string(char const *text);
    static Value integer(int32_t value);
    static Value unsignedInteger(uint32_t value, bool hex = false);
    static Value boolean(bool value);
    static Value character(char value);
    static Value pointer(void const *value);
    static Value floating(float value);

    Kind kind() const { return kind_; }
    // Appends the value's text; returns the number of characters it wanted to write.
    std::size_t format(char *out, std::size_t room) const;

private:
    union Payload {
        char const *text;
        int32_t i;
        uint32_t u;
        bool b;
        char c;
        void const *p;
        float f;
    } payload_{nullptr};
    uint8_t length_ = 0;  // string length, or the hex flag of an unsigned value
    Kind kind_ = Kind::None;
};

} // namespace log
} // namespace tvsw
