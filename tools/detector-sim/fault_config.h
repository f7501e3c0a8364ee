#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace detector_sim {

// One fault of a simulated detector, switched on by configuration. A fault watches the events of its
// kind (matching commands, chunks, resets), lets the first `skip` of them pass and then fires on every
// `every`th one, `times` times (or always when times is negative).
struct FaultConfig
{
    enum class Kind {
        NoReply,                // the command is carried out but its reply is lost
        ErrReply,               // the command is refused with an ERR reply
        LoginOtherSession,      // the login reply names another session
        Unplug,                 // the device is gone for good, after K chunks or at a command
        SlowReset,              // a reset keeps the device away for durationMs
        ChangeAfterReset,       // the device comes back with another serial number or feature bits
        WrongVersionAfterUpdate, // the new application reports another version than its image
        LateReply,               // the reply comes durationMs (300 unless given) late; later replies queue behind it
        RepeatReply,             // the reply goes out a second time, in front of the device's next reply or at once
        WrongOffset,             // a file-put reply reports another offset than the one the device expects next
        WrongModeReply,          // the reply goes out in another mode (GET or SET) than INF
        StrayReply,              // behind the reply, the reply to a request of another command that nobody sent
        AskAgain,                // a chunk is not stored, and the reply asks for it again (the offset it came with)
        StrayBytes,              // bytes of line noise go out right in front of the reply
        RepeatReport,            // an input report is delivered twice, the copy right behind the first
        PlugIn,                  // off the bus at first; plugged in later, or once another device is pulled out
        Glitch,                  // off the bus for durationMs at a command, then back as it was, logged out
        PhantomOffset            // in front of a chunk's reply, a file-put reply naming an offset no chunk reached
    };

    Kind kind = Kind::NoReply;
    int command = -1; // command id the fault watches; -1 any (NoReply, ErrReply, Unplug, LateReply, RepeatReply,
                      // WrongModeReply, StrayReply, StrayBytes, Glitch)
    int mode = -1;    // request mode the fault watches: 0 GET, 1 SET, -1 any
    int skip = 0;
    int every = 1;
    int times = 1;

    uint8_t errorStatus = 1;   // ErrReply
    int afterChunks = -1;      // Unplug: after this many accepted chunks instead of at a command
    int backAfterMs = -1;      // Unplug: plugged in again after this long; -1 gone for good
    int durationMs = 12000;    // SlowReset; Glitch: 500 unless given
    // Glitch: only requests after the device came back from a reset into this mode count (0
    // application, 1 boot loader); -1 every request.
    int afterResetInto = -1;
    bool atOnce = false;       // RepeatReply: the copy goes right behind the reply
    uint32_t offset = 0;       // WrongOffset; PhantomOffset (0: the image's declared size)
    int replyMode = -1;        // WrongModeReply: 0 GET, 1 SET
    int reply = -1;            // StrayReply: the command whose reply goes out unasked
    // StrayBytes: 0x7E and a header that declares 200 payload bytes, as noise that starts a frame
    std::vector<uint8_t> bytes{0x7E, 0x00, 0x00, 0x00, 0x00, 0xC8};
    int afterMs = 0;           // PlugIn: after the start, or after the device it replaces was pulled out
    int inPlaceOf = -1;        // PlugIn: the index of the device it replaces; -1 none

    bool changeSerialNumber = false; // ChangeAfterReset
    std::array<uint8_t, 16> serialNumber{};
    bool changeMaskA = false;
    uint32_t maskA = 0;
    bool changeMaskB = false;
    uint32_t maskB = 0;

    bool hasVersion = false; // WrongVersionAfterUpdate; without a version the patch number is raised by one
    uint8_t version[3] = {0, 0, 0};

    int seen = 0;
    int fired = 0;

    // Counts one watched event; true when the fault fires for it.
    bool trigger()
    {
        ++seen;
        if (seen <= skip || (seen - skip) % every != 0)
            return false;
        if (times >= 0 && fired >= times)
            return false;
        ++fired;
        return true;
    }

    static const char *kindName(Kind kind)
    {
        switch (kind) {
        case Kind::NoReply: return "noReply";
        case Kind::ErrReply: return "errReply";
        case Kind::LoginOtherSession: return "loginOtherSession";
        case Kind::Unplug: return "unplug";
        case Kind::SlowReset: return "slowReset";
        case Kind::ChangeAfterReset: return "changeAfterReset";
        case Kind::WrongVersionAfterUpdate: return "wrongVersionAfterUpdate";
        case Kind::LateReply: return "lateReply";
        case Kind::RepeatReply: return "repeatReply";
        case Kind::WrongOffset: return "wrongOffset";
        case Kind::WrongModeReply: return "wrongModeReply";
        case Kind::StrayReply: return "strayReply";
        case Kind::AskAgain: return "askAgain";
        case Kind::StrayBytes: return "strayBytes";
        case Kind::RepeatReport: return "repeatReport";
        case Kind::PlugIn: return "plugIn";
        case Kind::Glitch: return "glitch";
        case Kind::PhantomOffset: return "phantomOffset";
        }
        return "";
    }
};

} // namespace detector_sim
