/*
 * Plays one HID detector in memory: a written report is decoded into command frames, each request
 * passes the configured faults and checks, and the reply is cut into timed reports queued for
 * every open handle. Nothing runs by itself; calls such as open, read, write and state() first run
 * advance(), which applies what the clock has made due. A reset only marks the device as leaving:
 * it goes once its replies are read, or lost with the last handle. comeBack() then picks the mode
 * from the one asked for and the image stored so far. A level raised by changed() gathers how much
 * has happened since the last look.
 */
#include "tools/detector-sim/simulated_detector.h"

#include "tvsw/tessal/device_mode.h"
#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/hid_product_codec.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/serial_number_command.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_verification_code_command.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace detector_sim {

namespace ctl = tvsw::tessal::control;
using Wire = ctl::Mode;
using FilePut = ctl::FilePutLpdCommand<ctl::LpdVector<uint16_t>>;
using Login = ctl::UserLoginCommand<ctl::LpdVector<uint8_t>>;
using LoginSession = ctl::UserLoginSessionCommand<ctl::LpdVector<uint8_t>>;

namespace {

// The default clock when the constructor gets none. It is steady, so setting the system time does
// not move due times such as m_backAt; only differences between its values mean anything.
int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString hex_text(const uint8_t *data, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), int(size)).toHex());
}

// Major 1, minor 2, patch 3 and build 4 give "1.2.3-4"; state() cuts at the dash where the build
// is not wanted.
QString version_text(SoftwareVersion const &v)
{
    return QString("%1.%2.%3-%4").arg(v.major).arg(v.minor).arg(v.patch).arg(v.build);
}

// Also the limit for chunks while the header is still unknown, so that the buffer cannot grow
// without end. A declared size of exactly this many bytes is accepted.
constexpr uint32_t kMaxImageSize = 64u * 1024u * 1024u;
// How far beyond what it holds a PhantomOffset reply reaches before the image's size is known.
constexpr uint32_t kPhantomAheadBytes = 64u * 1024u;
constexpr uint8_t kHashSha256 = 1;
constexpr uint8_t kOperatorUser = 1;
// A mask for loggedInUsers, not a user number; its value equals 1 << kOperatorUser.
constexpr uint8_t kOperatorLoggedInBit = 2;

} // namespace

SimulatedDetector::SimulatedDetector(DetectorConfig config, Passwords passwords, int index, Clock clock)
    : m_config(std::move(config))
    , m_passwords(std::move(passwords))
    , m_index(index)
    , m_clock(clock ? std::move(clock) : Clock(steady_ms))
    , m_random(std::random_device{}())
{
    m_mode = m_config.startInBootloader ? Mode::Bootloader : Mode::Application;
    m_serialNumber = m_config.serialNumber;
    m_maskA = m_config.maskA;
    m_maskB = m_config.maskB;
    m_version = m_config.softwareVersion;
    // Needs m_mode to be set, because the codec is chosen by productId(), which depends on the
    // mode.
    makeCodec();
    installHandlers();
    // Taken by reference, since m_plugIn keeps a pointer into m_config.faults; the vector must not
    // be resized or replaced while a plug-in is pending.
    for (FaultConfig &fault : m_config.faults) {
        if (fault.kind != FaultConfig::Kind::PlugIn)
            continue;
        // Off the bus until it arrives; marked unplugged so that nothing brings it back before.
        m_plugIn = &fault;
        m_present = false;
        m_unplugged = true;
        // A device that replaces another has no arrival time yet: arriveIfDue() sets it once the
        // predecessor has been pulled out.
        if (fault.inPlaceOf < 0)
            m_arrivesAt = m_clock() + fault.afterMs;
    }
}

// Runs advance() first, which may in turn ask this device's own predecessor, so a chain of
// replacements is resolved from its front. Predecessors must not form a ring, or waiting devices
// would ask each other without end.
std::optional<int64_t> SimulatedDetector::firstPulledOutAt()
{
    advance();
    return m_firstPulledOutAt;
}

// Brings a PlugIn device onto the bus once. If the predecessor was first pulled out at 2000 and
// afterMs is 500, the arrival is fixed at 2500, however late this is called.
void SimulatedDetector::arriveIfDue()
{
    if (!m_plugIn)
        return;
    if (!m_arrivesAt && m_predecessor) {
        if (std::optional<int64_t> const out = m_predecessor->firstPulledOutAt())
            m_arrivesAt = *out + m_plugIn->afterMs;
    }
    if (!m_arrivesAt || m_clock() < *m_arrivesAt)
        return;
    // Counted by hand, as no request triggers this fault. Clearing m_plugIn afterwards is what
    // keeps the arrival from happening twice.
    ++m_plugIn->fired;
    m_plugIn = nullptr;
    m_arrivesAt.reset();
    m_present = true;
    m_unplugged = false;
    makeCodec();
    changed(2);
}

SimulatedDetector::~SimulatedDetector() = default;

// m_mode changes only when the device comes back, so during a reset this still gives the id it
// left with.
uint16_t SimulatedDetector::productId() const
{
    return m_mode == Mode::Application ? m_config.applicationProductId : m_config.bootloaderProductId;
}

uint16_t SimulatedDetector::productType() const
{
    return m_mode == Mode::Application ? m_config.applicationProductType : m_config.bootloaderProductType;
}

// Without a configured path the text contains the product id, so it changes with the mode, as for
// a unit that enumerates anew. Vendor 0x1234, product 0xabcd and index 0 give
// "USB_1234_abcd_00000001", which fits the buffer with room to spare.
std::string SimulatedDetector::path() const
{
    if (!m_config.path.empty())
        return m_config.path;
    char text[40];
    std::snprintf(text, sizeof text, "USB_%04x_%04x_%08x", m_config.vendorId, productId(), unsigned(m_index + 1));
    return text;
}

// Keeps the highest level since the last takeStateChange(), so that a chunk (1) following a reset
// (2) does not hide the reset.
void SimulatedDetector::changed(int level)
{
    m_stateChange = std::max(m_stateChange, level);
}

// Advances first, so that an arrival or return due by now is included. Reading clears the level,
// hence one caller should own this; 0 means nothing changed.
int SimulatedDetector::takeStateChange()
{
    advance();
    int const level = m_stateChange;
    m_stateChange = 0;
    return level;
}

void SimulatedDetector::makeCodec()
{
    // The codec the host's HID factory picks; the host sends chunks of 1024 bytes, and the device
    // takes frames of any length.
    m_codec = tvsw::tessal::make_hid_codec(productId(), 0xFFFF);
    // Bytes left from the previous connection would otherwise be joined to the first frame of the
    // new one.
    m_rxRaw.clear();
    m_rxFrame.clear();
    m_txPayload.clear();
    m_txRaw.clear();
}

bool SimulatedDetector::isPresent()
{
    advance();
    return m_present;
}

// Acts like a cable pulled and put back: open handles die, and the device returns in the
// application unless a transfer was cut short. Does nothing while the device is away already.
void SimulatedDetector::unplugFor(int64_t awayMs)
{
    advance();
    if (m_present)
        leave(false, Mode::Application, awayMs, m_clock(), true);
}

// The order lets one late call catch up on several events. With lingering due to end at 1000 and
// 3000 ms away, a first call at 5000 makes the device leave as of 1000 and, being due back at
// 4000, return at once.
void SimulatedDetector::advance()
{
    arriveIfDue();
    if (m_lingering && m_clock() >= m_lingerUntil)
        leave(false, m_leaveInto, m_leaveAwayMs, m_lingerUntil, false);
    if (!m_present && !m_unplugged && m_clock() >= m_backAt)
        comeBack();
}

// Takes the device off the bus as of the time given in from. With unplug set it stays away and
// into and awayMs are not used. pulledOut tells a lost connection from a restart: it starts the
// wait of a replacing device and keeps the return out of m_restartsInto. Every handle becomes
// invalid, so the host must open the device again.
void SimulatedDetector::leave(bool unplug, Mode into, int64_t awayMs, int64_t from, bool pulledOut)
{
    m_present = false;
    if (pulledOut && !m_firstPulledOutAt)
        m_firstPulledOutAt = from;
    m_handles.clear();
    // The queues have gone with the handles; counting their reports as read keeps a later drain
    // check from waiting for them.
    m_readReports = m_producedReports;
    m_leaveWhenDrained = false;
    m_unplugWhenDrained = false;
    m_lingering = false;
    m_repeatPending = nullptr;
    m_loggedIn = false;
    m_sessionOpen = false;
    m_awayForRestart = !unplug && !pulledOut;
    m_glitched = false;
    if (unplug) {
        m_unplugged = true;
    } else {
        m_comingBackIn = into;
        m_backAt = from + awayMs;
    }
    changed(2);
}

// Called wherever the last unread report may have gone: after a read, after the last close and
// after a flush. With three reports produced and two read the device stays; the third read lets it
// go.
void SimulatedDetector::leaveIfDrained()
{
    if (!m_leaveWhenDrained || m_readReports != m_producedReports)
        return;
    if (m_leaveForReset && m_config.lingerMs > 0) {
        // As a real unit, which the host notices gone only a while after the reset reply.
        m_leaveWhenDrained = false;
        // With m_leaveWhenDrained cleared, frameReceived() still answers during this time if
        // lingerAnswers is set, and startReset() ignores a further reset. advance() ends the
        // lingering.
        m_lingering = true;
        m_lingerUntil = m_clock() + m_config.lingerMs;
        changed(2);
        return;
    }
    // A departure that was not for a reset counts as pulled out, so a device configured to take
    // this one's place starts its wait.
    leave(m_unplugWhenDrained, m_leaveInto, m_leaveAwayMs, m_clock(), !m_leaveForReset);
}

// Also used by state(), so that a device away from the bus already shows the mode it will return
// in. A return into the boot loader is kept as asked.
SimulatedDetector::Mode SimulatedDetector::returnMode() const
{
    // The old application was overwritten by a transfer that did not finish.
    if (m_comingBackIn == Mode::Application && m_imageStarted && !imageComplete())
        return Mode::Bootloader;
    return m_comingBackIn;
}

void SimulatedDetector::comeBack()
{
    if (m_glitched) {
        // Back on the bus as it was, only logged out: nothing restarted.
        m_glitched = false;
        m_present = true;
        makeCodec();
        changed(2);
        return;
    }
    // Counts the mode asked for, even if an unfinished image leads to the boot loader instead.
    // Slot 0 is the application and 1 the boot loader, the numbering that afterResetInto of a
    // Glitch fault uses.
    if (m_awayForRestart)
        ++m_restartsInto[m_comingBackIn == Mode::Application ? 0 : 1];
    Mode const into = returnMode();
    // If the application was asked for but the image is incomplete, neither branch touches the
    // stored bytes: the boot loader comes up with them, and FilePut replies offer to continue from
    // there.
    if (m_comingBackIn == Mode::Application) {
        if (imageComplete()) {
            // The version comes from the header inside the image received, so the host sees what
            // it really sent.
            m_version = SoftwareVersion{m_imageHeader.major, m_imageHeader.minor, m_imageHeader.patch, m_imageHeader.build};
            for (FaultConfig &fault : m_config.faults) {
                if (fault.kind != FaultConfig::Kind::WrongVersionAfterUpdate || !fault.trigger())
                    continue;
                if (fault.hasVersion) {
                    m_version.major = fault.version[0];
                    m_version.minor = fault.version[1];
                    m_version.patch = fault.version[2];
                } else {
                    // With no version configured the patch is off by one: 1.2.3 is reported as
                    // 1.2.4. 255 wraps to 0 and so still differs.
                    m_version.patch = static_cast<uint8_t>(m_version.patch + 1);
                }
            }
            m_imageStarted = false;
        }
    } else {
        // A restart into the boot loader begins a new transfer at offset 0. The known header must
        // go too, or the old image's size would limit the next one.
        m_image.clear();
        m_imageReceived = 0;
        restartImageHash();
        m_imageHeaderKnown = false;
        m_imageStarted = false;
        m_chunks = 0;
    }
    // Looked at on every return except a glitch, so after a pull-out as well as after a reset.
    for (FaultConfig &fault : m_config.faults) {
        if (fault.kind != FaultConfig::Kind::ChangeAfterReset || !fault.trigger())
            continue;
        if (fault.changeSerialNumber)
            m_serialNumber = fault.serialNumber;
        if (fault.changeMaskA)
            m_maskA = fault.maskA;
        if (fault.changeMaskB)
            m_maskB = fault.maskB;
    }
    // Must come before makeCodec(), which picks the codec by the product id of the new mode.
    m_mode = into;
    m_present = true;
    makeCodec();
    changed(2);
}

bool SimulatedDetector::open(uint64_t &handle)
{
    advance();
    if (!m_present)
        return false;
    // Numbers are not reused, so a handle from before a departure cannot match one opened after
    // it.
    handle = ++m_lastHandle;
    // Creates an empty queue: the handle sees only reports produced from now on.
    m_handles[handle];
    return true;
}

void SimulatedDetector::close(uint64_t handle)
{
    advance();
    // Each handle has its own copy of the reports, so they are lost only when the last one closes.
    // An unknown handle changes nothing.
    if (m_handles.erase(handle) == 0 || !m_handles.empty())
        return;
    // Reports nobody is reading are lost, as with a real HID device.
    m_readReports = m_producedReports;
    leaveIfDrained();
}

// Handles the request within the call: decode() passes frames to frameReceived(), the handlers
// queue replies, and flushReplies() stamps them with the time they become readable. With a
// reportLatencyMs of 8, two reports written at 100 on an idle line arrive at 108 and 116. Returns
// -1 when the device is away or the handle is not open.
int SimulatedDetector::writeReport(uint64_t handle, const uint8_t *data, size_t length)
{
    advance();
    if (!m_present || m_handles.count(handle) == 0)
        return -1;
    // One report at a time on the wire: this one arrives once the ones before it have.
    m_outputFreeAt = std::max(m_clock(), m_outputFreeAt) + m_config.reportLatencyMs;
    // Without a codec for the product id the write still succeeds, and its bytes are ignored.
    if (!m_codec)
        return int(length);
    uint8_t *area = m_rxRaw.reserve(*this, length);
    std::copy(data, data + length, area);
    m_rxRaw.commit(*this, length);
    m_codec->decode(*this, m_rxRaw, m_rxFrame, *this);
    m_rxRaw.clear();
    // A fault met while decoding may have taken the device off the bus, and then nobody is left to
    // read a reply.
    if (m_present)
        flushReplies(m_outputFreeAt);
    return int(length);
}

// Returns -1 when the device is gone or the handle is not open, 0 when no report is ready yet,
// else the number of bytes copied.
int SimulatedDetector::readReport(uint64_t handle, uint8_t *data, size_t length)
{
    advance();
    auto const queue = m_handles.find(handle);
    if (!m_present || queue == m_handles.end())
        return -1;
    if (queue->second.empty() || queue->second.front().readyAt > m_clock())
        return 0;
    Report const &report = queue->second.front();
    // A shorter buffer gets the front of the report; the rest is dropped with it.
    size_t const n = std::min(length, kReportSize);
    std::copy(report.bytes.begin(), report.bytes.begin() + n, data);
    // The fastest reader decides: if one handle has read report 5 and another only 3, the value
    // stays 5 and the device need not wait for the slower one.
    m_readReports = std::max(m_readReports, report.sequence);
    // From here on report refers to a removed element, and leaveIfDrained() may clear m_handles
    // altogether, so only n may be used below.
    queue->second.pop_front();
    leaveIfDrained();
    return int(n);
}

// Tells the caller how long it can sleep; no value means that only a call from outside can change
// anything. The time may lie in the past when a ready report is still unread. A device waiting for
// its predecessor adds no time until that one has been pulled out.
std::optional<int64_t> SimulatedDetector::nextEventAt()
{
    advance();
    std::optional<int64_t> next;
    auto const consider = [&next](int64_t at) { next = next ? std::min(*next, at) : at; };
    if (m_lingering)
        consider(m_lingerUntil);
    if (!m_present && !m_unplugged)
        consider(m_backAt);
    if (m_arrivesAt)
        consider(*m_arrivesAt);
    for (auto const &queue : m_handles) {
        // The front is enough, as readyAt does not fall along a queue.
        if (!queue.second.empty())
            consider(queue.second.front().readyAt);
    }
    return next;
}

// Called from decode() in writeReport(). If a report completes several frames and one starts a
// reset or takes the device away, those after it are dropped here.
void SimulatedDetector::frameReceived(tvsw::tessal::Notifier &, uint8_t, const uint8_t *data, size_t length)
{
    // A request arriving after the device decided to go is not answered, nor one while it lingers
    // silently.
    if (m_leaveWhenDrained || !m_present || (m_lingering && !m_config.lingerAnswers))
        return;
    m_controlCentre.handleFrame(data, length);
}

// Nothing is offered here, because replies go out through encodeReplies().
bool SimulatedDetector::nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&)
{
    return false;
}

// Empties the control centre's queue into m_txRaw. It is apart from flushReplies() so that reply()
// can put earlier replies in place before it adds noise.
void SimulatedDetector::encodeReplies()
{
    uint8_t frameType = 0;
    while (m_controlCentre.nextOutgoingFrame(*this, frameType, m_txPayload)) {
        m_codec->encode(*this, frameType, m_txPayload, m_txRaw);
        m_txPayload.clear();
    }
}

// Cuts the encoded replies into reports and gives each its slot on the wire. For a request that
// arrived at 108, with a replyDelayMs of 20 and a latency of 8, three reports become ready at 136,
// 144 and 152. Delay from LateReply faults holds back this whole flush and is then used up. With
// no handle open no report is produced.
void SimulatedDetector::flushReplies(int64_t requestArrival)
{
    encodeReplies();
    int64_t const start = requestArrival + m_config.replyDelayMs + m_lateBy;
    m_lateBy = 0;
    for (size_t offset = 0; !m_handles.empty() && offset < m_txRaw.size(); offset += kReportSize) {
        Report report{{}, 0, ++m_producedReports};
        // The report's bytes start as zeros, so a short last piece is padded to the fixed report
        // size.
        size_t const n = std::min(kReportSize, m_txRaw.size() - offset);
        std::copy(m_txRaw.data() + offset, m_txRaw.data() + offset + n, report.bytes.begin());
        m_inputFreeAt = std::max(start, m_inputFreeAt) + m_config.reportLatencyMs;
        report.readyAt = m_inputFreeAt;
        for (auto &queue : m_handles)
            queue.second.push_back(report);
        // The copy keeps the sequence number of its original, so a device about to leave does not
        // wait for it to be read.
        if (reportRepeated()) {
            // The copy takes the next slot on the wire.
            m_inputFreeAt += m_config.reportLatencyMs;
            report.readyAt = m_inputFreeAt;
            for (auto &queue : m_handles)
                queue.second.push_back(report);
        }
    }
    m_txRaw.clear();
    // Needed when no report was produced, for instance when a NoReply fault swallowed the answer
    // to a reset: no later read would let the device go.
    leaveIfDrained();
}

// Asks every RepeatReport fault instead of stopping at the first, so that each sees each report;
// several firing together still give one copy.
bool SimulatedDetector::reportRepeated()
{
    bool twice = false;
    for (FaultConfig &fault : m_config.faults) {
        if (fault.kind == FaultConfig::Kind::RepeatReport && fault.trigger())
            twice = true;
    }
    if (twice)
        changed(2);
    return twice;
}

// Modes 0 to 3 are GET, SET, INF and ERR, as in state(); another value gives the sum of all four.
int SimulatedDetector::commandCount(uint16_t commandId, int mode) const
{
    auto const it = m_commandCounts.find(commandId);
    if (it == m_commandCounts.end())
        return 0;
    if (mode >= 0 && mode < 4)
        return it->second[size_t(mode)];
    return it->second[0] + it->second[1] + it->second[2] + it->second[3];
}

std::vector<uint8_t> SimulatedDetector::receivedImage() const
{
    return std::vector<uint8_t>(m_image.begin(), m_image.begin() + std::ptrdiff_t(m_imageReceived));
}

// Every answer and refusal made by a handler passes through here, so the reply faults act in one
// place. The order on the wire is: a repeat held back from an earlier reply, noise, this reply,
// its immediate copy, then stray replies.
template <typename Cmd>
void SimulatedDetector::reply(std::unique_ptr<Cmd> &command)
{
    // Faults watch the replies to requests the host sent, not the ones the device makes up.
    auto const watches = [this](FaultConfig const &fault, FaultConfig::Kind kind) {
        // Compares with the mode of the request, since the command itself is INF or ERR by now. A
        // negative fault.mode matches every mode.
        return !m_unasked && fault.kind == kind && fault.command == int(Cmd::COMMAND_ID)
               && (fault.mode < 0 || fault.mode == m_requestMode);
    };
    // A pass of its own ahead of the other faults: a swallowed reply leaves those below untouched,
    // and a repeat held back stays pending for the next reply that does go out.
    for (FaultConfig &fault : m_config.faults) {
        if (watches(fault, FaultConfig::Kind::NoReply) && fault.trigger()) {
            changed(2);
            return;
        }
        if (watches(fault, FaultConfig::Kind::LateReply) && fault.trigger()) {
            // If several faults fire, the longest delay counts; they are not added up.
            m_lateBy = std::max(m_lateBy, fault.durationMs);
            changed(2);
        }
    }
    bool repeatWithTheNext = false;
    bool repeatAtOnce = false;
    std::vector<uint16_t> unasked;
    std::vector<uint8_t> noise;
    for (FaultConfig &fault : m_config.faults) {
        if (watches(fault, FaultConfig::Kind::RepeatReply) && fault.trigger())
            (fault.atOnce ? repeatAtOnce : repeatWithTheNext) = true;
        if (watches(fault, FaultConfig::Kind::WrongModeReply) && fault.trigger()) {
            command->mode = static_cast<Wire>(fault.replyMode);
            changed(2);
        }
        if (watches(fault, FaultConfig::Kind::StrayReply) && fault.trigger()) {
            unasked.push_back(static_cast<uint16_t>(fault.reply));
            changed(2);
        }
        if (watches(fault, FaultConfig::Kind::StrayBytes) && fault.trigger()) {
            noise.insert(noise.end(), fault.bytes.begin(), fault.bytes.end());
            changed(2);
        }
    }
    // If reply A was marked for repetition and B is next, the host reads A, then A again, then B,
    // so a stale answer stands in front of the one it waits for.
    if (m_repeatPending) {
        m_repeatPending();
        m_repeatPending = nullptr;
    }
    if (!noise.empty()) {
        // Whatever goes out before this reply keeps its place; the noise lies right in front of the reply.
        encodeReplies();
        uint8_t *const area = m_txRaw.reserve(*this, noise.size());
        std::copy(noise.begin(), noise.end(), area);
        m_txRaw.commit(*this, noise.size());
    }
    // Checked after the faults, so a reply that WrongModeReply turned into ERR is counted too.
    if (command->mode == Wire::ERR)
        ++m_errReplies;
    if (repeatWithTheNext) {
        changed(2);
        // Holds its own copy of the command, as it may run many requests later. leave() drops it,
        // so no repeat survives a departure.
        m_repeatPending = [this, copy = *command] { m_controlCentre.queueCommand(std::make_unique<Cmd>(copy), 1); };
    }
    m_controlCentre.queueCommand(command, 1);
    if (repeatAtOnce) {
        changed(2);
        m_controlCentre.queueCommand(command, 1);
    }
    for (uint16_t const commandId : unasked)
        answerUnasked(commandId);
}

// Makes the device say something nobody asked for by feeding it a GET of its own, so the content
// is what the real handler would give. The frame is mode in the top two bits with the message
// class, then the command id, high byte first: id 0x0102 ends in 01 02. m_unasked keeps it out of
// the counts and request faults, and keeps a StrayReply fault naming its own command from calling
// itself for ever. m_requestMode is put back because admit() overwrites it.
void SimulatedDetector::answerUnasked(uint16_t commandId)
{
    uint8_t const request[] = {uint8_t(uint8_t(Wire::GET) << 6 | ctl::CommandHeader::MESSAGE_CLASS),
                               uint8_t(commandId >> 8), uint8_t(commandId & 0xFF)};
    int const requestMode = m_requestMode;
    m_unasked = true;
    m_controlCentre.handleFrame(request, sizeof request);
    m_unasked = false;
    m_requestMode = requestMode;
}

template <typename Cmd>
void SimulatedDetector::refuse(Cmd &request, uint8_t status)
{
    // The error block alone: a refused chunk echoed back would not fit the host's frames.
    auto answer = std::make_unique<Cmd>(Wire::ERR);
    answer->errorStatus = status;
    answer->errorMode = ctl::CommandHeader::NOT_AN_ERROR;
    (void)request;
    // Sent through reply(), so faults watching this command act on refusals as well.
    reply(answer);
}

// Decides whether a request gets as far as its handler. It is counted first, so refused and lost
// requests show in the counts, and the faults come before the login check, so an ErrReply fault
// also works without a login. False means the matter is closed: a refusal was sent, no answer is
// due or the device has gone.
template <typename Cmd>
bool SimulatedDetector::admit(Cmd &request, bool needsLogin)
{
    int const mode = int(request.mode);
    m_requestMode = mode;
    if (!m_unasked) {
        m_commandCounts[Cmd::COMMAND_ID][size_t(mode) & 3] += 1;
        // A chunk being written is level 1 and every other request 2, so a long transfer can be
        // told from events of more weight.
        changed(Cmd::COMMAND_ID == FilePut::COMMAND_ID && request.mode == Wire::SET ? 1 : 2);
    }
    if (request.mode != Wire::GET && request.mode != Wire::SET)
        return false; // a device does not answer replies
    for (FaultConfig &fault : m_config.faults) {
        if (m_unasked || fault.command != int(Cmd::COMMAND_ID) || (fault.mode >= 0 && fault.mode != mode))
            continue;
        // Only pull-outs not tied to a number of chunks; onFilePut() handles those. The request
        // that triggers one gets no reply, and a negative backAfterMs means the device stays away.
        if (fault.kind == FaultConfig::Kind::Unplug && fault.afterChunks < 0 && fault.trigger()) {
            leave(fault.backAfterMs < 0, Mode::Application, fault.backAfterMs, m_clock(), true);
            return false;
        }
        // With afterResetInto set, the fault waits until the device has restarted into that mode
        // at least once.
        if (fault.kind == FaultConfig::Kind::Glitch
            && (fault.afterResetInto < 0 || m_restartsInto[size_t(fault.afterResetInto)] > 0) && fault.trigger()) {
            leave(false, m_mode, fault.durationMs, m_clock(), true);
            // Must follow leave(), which clears the flag. It makes comeBack() restore the device
            // without a restart.
            m_glitched = true;
            return false;
        }
        if (fault.kind == FaultConfig::Kind::ErrReply && fault.trigger()) {
            refuse(request, fault.errorStatus);
            return false;
        }
    }
    if (needsLogin && !m_loggedIn) {
        refuse(request, kStatusNotLoggedIn);
        return false;
    }
    return true;
}

// Turns the request into its own reply: fill reads and changes it in place. Checks run in a fixed
// order of login, served mode, then device mode, so a software version asked for in the boot
// loader is refused with kStatusNotLoggedIn before login and with kStatusWrongMode after it. True
// means a reply was made, even if a fault then swallowed it, and callers rely on that to start a
// reset.
template <typename Cmd, typename Fill>
bool SimulatedDetector::answer(std::unique_ptr<Cmd> &request, Rule const &rule, Fill &&fill)
{
    if (!admit(*request, rule.needsLogin))
        return false;
    if (rule.serves && request->mode != *rule.serves) {
        refuse(*request, kStatusBadRequest);
        return false;
    }
    if (rule.runsIn && m_mode != *rule.runsIn) {
        refuse(*request, kStatusWrongMode);
        return false;
    }
    // A fill returning nothing cannot fail; one returning a status refuses the request with any
    // value other than 0.
    if constexpr (std::is_void_v<decltype(fill(*request))>) {
        fill(*request);
    } else if (uint8_t const status = fill(*request)) {
        refuse(*request, status);
        return false;
    }
    // Set only after fill, which still needs the mode to tell SET from GET.
    request->mode = Wire::INF;
    reply(request);
    return true;
}

// For commands whose whole work is the reply. rule and fill are captured by value, because the
// handler outlives the call that installs it.
template <typename Cmd, typename Fill>
void SimulatedDetector::serve(Rule const &rule, Fill fill)
{
    m_controlCentre.setHandler<Cmd>([this, rule, fill](std::unique_ptr<Cmd> &&request) { answer(request, rule, fill); });
}

// Runs after the reply has been queued and only marks the departure; leaveIfDrained() carries it
// out. The two counters count resets accepted, whereas m_restartsInto counts returns.
void SimulatedDetector::startReset(Mode into)
{
    // Lingering, it is restarting already.
    if (m_lingering)
        return;
    int64_t away = m_config.resetDurationMs;
    for (FaultConfig &fault : m_config.faults) {
        if (fault.kind == FaultConfig::Kind::SlowReset && fault.trigger())
            away = fault.durationMs;
    }
    if (into == Mode::Bootloader)
        ++m_resetsToBootloader;
    else
        ++m_resetsToApplication;
    // The device goes once the host has read the reply (at once when there is none to read).
    m_leaveWhenDrained = true;
    m_leaveForReset = true;
    m_unplugWhenDrained = false;
    m_leaveInto = into;
    m_leaveAwayMs = away;
    changed(2);
}

// A Rule holds, in order, whether a login is needed, the request mode served and the device mode
// required; an empty value sets no limit. The handlers capture this, so the object must stay at
// its address.
void SimulatedDetector::installHandlers()
{
    Rule const anyoneGets{false, Wire::GET, {}};
    Rule const operatorGets{true, Wire::GET, {}};
    Rule const operatorSets{true, Wire::SET, {}};

    // Commands the device does not know are counted and left unanswered.
    m_controlCentre.setFallbackHandler([this](Wire mode, uint8_t, uint16_t commandId, const uint8_t *, size_t) {
        if (m_unasked)
            return;
        m_commandCounts[commandId][size_t(mode) & 3] += 1;
        changed(2);
    });
    // Answered without a login and in both modes. The type differs between them, and it also
    // selects the operator password.
    serve<ctl::ProductTypeCommand>(anyoneGets, [this](ctl::ProductTypeCommand &inf) {
        inf.productTypeId = static_cast<tvsw::tessal::ProductTypeId>(productType());
        inf.wordA = 0;
        inf.wordB = 0;
    });
    serve<ctl::UserLoginStatusCommand>(anyoneGets, [this](ctl::UserLoginStatusCommand &inf) {
        inf.hashAlgorithm = kHashSha256;
        inf.loggedInUsers = m_loggedIn ? kOperatorLoggedInBit : 0;
        inf.valueA = 0;
    });
    serve<LoginSession>(anyoneGets, [this](LoginSession &request) -> uint8_t {
        if (request.hashAlgorithm != kHashSha256)
            return kStatusBadRequest;
        // Each request replaces the session and its challenge, so a login worked out for the
        // previous one is refused. The id wraps from 255 to 0.
        m_sessionId = static_cast<uint8_t>(m_sessionId + 1);
        m_sessionOpen = true;
        m_challenge.resize(size_t(m_config.challengeLength));
        std::uniform_int_distribution<int> anyByte(0, 255);
        for (uint8_t &b : m_challenge)
            b = static_cast<uint8_t>(anyByte(m_random));
        request.sessionId = m_sessionId;
        request.data.assign(m_challenge.begin(), m_challenge.end());
        return 0;
    });
    // Expects the SHA-256 digest of the challenge followed by the password for the current product
    // type. No request mode is set in the rule, so a GET is refused by the test below with
    // kStatusRefused rather than kStatusBadRequest.
    serve<Login>(Rule{false, {}, {}}, [this](Login &request) -> uint8_t {
        auto const password = m_passwords.find(productType());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(reinterpret_cast<const char *>(m_challenge.data()), int(m_challenge.size()));
        if (password != m_passwords.end())
            hash.addData(reinterpret_cast<const char *>(password->second.data()), int(password->second.size()));
        QByteArray const expected = hash.result();
        // A product type with a missing or empty password cannot be logged into, even with a
        // matching digest.
        bool const accepted = request.mode == Wire::SET && m_sessionOpen && request.sessionId == m_sessionId
                              && request.userId == kOperatorUser && password != m_passwords.end()
                              && !password->second.empty() && request.data.size() == size_t(expected.size())
                              && std::equal(request.data.begin(), request.data.end(),
                                            reinterpret_cast<const uint8_t *>(expected.constData()));
        if (!accepted)
            return kStatusRefused;
        m_loggedIn = true;
        // Keeps the digest from being echoed in the reply.
        request.data.clear();
        for (FaultConfig &fault : m_config.faults) {
            // The login itself stands; only the reply names a session the host did not open.
            if (fault.kind == FaultConfig::Kind::LoginOtherSession && fault.trigger())
                request.sessionId = static_cast<uint8_t>(m_sessionId + 1);
        }
        return 0;
    });
    serve<ctl::FeatureUnlocksCommand>(operatorGets, [this](ctl::FeatureUnlocksCommand &inf) {
        inf.maskA = m_maskA;
        inf.maskB = m_maskB;
    });
    serve<ctl::HardwareVersionCommand>(operatorGets, [this](ctl::HardwareVersionCommand &inf) {
        inf.hardwareVersion = m_config.hardwareVersion;
    });
    serve<ctl::SerialNumberCommand>(operatorGets, [this](ctl::SerialNumberCommand &inf) {
        // Copies the whole serial number, so the field in the reply must be at least as long.
        std::copy(m_serialNumber.begin(), m_serialNumber.end(), std::begin(inf.serialNumber));
    });
    serve<ctl::UserVerificationCodeCommand>(operatorGets, [this](ctl::UserVerificationCodeCommand &inf) {
        inf.code = m_config.userVerificationCode;
    });
    serve<ctl::SoftwareVersionCommand>(Rule{true, Wire::GET, Mode::Application}, [this](ctl::SoftwareVersionCommand &inf) {
        inf.major = m_version.major;
        inf.minor = m_version.minor;
        inf.patch = m_version.patch;
        inf.build = m_version.build;
    });
    // Not installed through serve(), because the reset may start only after an accepted answer: a
    // refused request must leave the device running.
    m_controlCentre.setHandler<ctl::SoftwareResetToBootloaderCommand>(
        [this, operatorSets](std::unique_ptr<ctl::SoftwareResetToBootloaderCommand> &&request) {
            if (answer(request, operatorSets, [](ctl::SoftwareResetToBootloaderCommand &) {}))
                startReset(Mode::Bootloader);
        });
    m_controlCentre.setHandler<ctl::SoftwareResetCommand>(
        [this, operatorSets](std::unique_ptr<ctl::SoftwareResetCommand> &&request) {
            if (answer(request, operatorSets, [](ctl::SoftwareResetCommand &) {}))
                startReset(Mode::Application);
        });
    m_controlCentre.setHandler<FilePut>([this](std::unique_ptr<FilePut> &&request) { onFilePut(std::move(request)); });
    serve<ctl::StoreUserSettingsRecordCommand>(
        Rule{true, {}, Mode::Application}, [this](ctl::StoreUserSettingsRecordCommand &request) {
            if (request.mode == Wire::SET) {
                m_userSettingsWritten = true;
                m_userSettingsVersion = SoftwareVersion{request.major, request.minor, request.patch, 0};
            }
            std::vector<uint8_t> const &statuses = m_config.userSettingsStatuses;
            request.isSupported = m_config.userSettingsSupported;
            // Steps through the configured list and stays on its last entry: with three entries
            // the fourth reply repeats the third. The list must not be empty, since size() - 1 is
            // taken as the last index.
            request.status = statuses[std::min(m_userSettingsReplies, statuses.size() - 1)];
            ++m_userSettingsReplies;
        });
}

// A SET offers a chunk and a GET asks for the position; either way the reply's offset tells the
// host where to go on. Faults tied to the number of chunks are looked at only after an accepted
// answer.
void SimulatedDetector::onFilePut(std::unique_ptr<FilePut> &&request)
{
    bool const answered = answer(request, Rule{true, {}, Mode::Bootloader}, [this](FilePut &chunk) -> uint8_t {
        if (chunk.fileId != kImageFileId)
            return kStatusBadRequest;
        if (chunk.mode == Wire::SET) {
            // A boot loader busy with its flash takes the chunk later: it asks for it again.
            for (FaultConfig &fault : m_config.faults) {
                // Leaves before anything is stored and with the chunk's own offset unchanged, so
                // the reply asks for the same chunk again.
                if (!m_unasked && fault.kind == FaultConfig::Kind::AskAgain && fault.trigger()) {
                    changed(2);
                    chunk.data.clear();
                    return 0;
                }
            }
            if (uint8_t const status = storeChunk(chunk.offset, chunk.data))
                return status;
            for (FaultConfig &fault : m_config.faults) {
                if (!m_unasked && fault.kind == FaultConfig::Kind::PhantomOffset && fault.trigger()) {
                    // Queued ahead of the chunk's own reply, which follows it.
                    auto phantom = std::make_unique<FilePut>(Wire::INF);
                    phantom->fileId = kImageFileId;
                    // A configured offset of 0 counts as not given. With 1000 bytes held and the
                    // size unknown, the phantom points to 1000 + 65536 = 66536.
                    phantom->offset = fault.offset != 0 ? fault.offset
                                      : m_imageHeaderKnown ? m_imageHeader.totalSize
                                                           : static_cast<uint32_t>(m_imageReceived + kPhantomAheadBytes);
                    // Queued directly rather than through reply(), so the reply faults do not act
                    // on the phantom.
                    m_controlCentre.queueCommand(phantom, 1);
                    changed(2);
                }
            }
        }
        // The device's own position, whatever offset was sent: holding 2048 bytes, it answers a
        // chunk at 4096 with 2048, and the host has to go back.
        chunk.offset = static_cast<uint32_t>(m_imageReceived);
        chunk.data.clear();
        for (FaultConfig &fault : m_config.faults) {
            if (!m_unasked && fault.kind == FaultConfig::Kind::WrongOffset
                && (fault.mode < 0 || fault.mode == int(chunk.mode)) && fault.trigger()) {
                chunk.offset = fault.offset;
                changed(2);
            }
        }
        return 0;
    });
    if (!answered)
        return;
    for (FaultConfig &fault : m_config.faults) {
        // m_chunks counts stored chunks, so with afterChunks at 3 the device goes after the third,
        // once its reply is read. With 0 the first answered request is enough, even a GET. The
        // test on fired makes it happen once.
        if (fault.kind == FaultConfig::Kind::Unplug && fault.afterChunks >= 0 && m_chunks >= fault.afterChunks
            && fault.fired == 0) {
            ++fault.fired;
            m_leaveWhenDrained = true;
            m_leaveForReset = false;
            m_unplugWhenDrained = fault.backAfterMs < 0;
            // Plugged in again, it starts as after a power cut: in the boot loader when the transfer was cut short.
            m_leaveInto = Mode::Application;
            m_leaveAwayMs = fault.backAfterMs;
        }
    }
}

// Stores a chunk and keeps the image free of gaps: only a chunk starting at or before the end of
// what is held is taken. Returning 0 does not mean it was stored, as a chunk too far ahead or an
// empty one is passed over and the reply's offset tells the host so.
uint8_t SimulatedDetector::storeChunk(size_t offset, std::vector<uint8_t> const &data)
{
    size_t const limit = m_imageHeaderKnown ? m_imageHeader.totalSize : kMaxImageSize;
    if (offset >= limit && !data.empty())
        return kStatusBadRequest;
    // The device decides where the next chunk starts: a chunk beyond what it holds is not stored.
    if (offset > m_imageReceived || data.empty())
        return 0;
    // Cuts off what exceeds the declared size: with 5000 declared and 4096 held, a chunk of 1024
    // at 4096 ends at 5000 and adds 904 bytes.
    size_t const end = std::min(limit, offset + data.size());
    // Bytes already hashed that this chunk changes: the hash starts again.
    size_t const overlap = std::min(end, m_hashedSize);
    // Only the part already hashed is compared. With 2000 bytes hashed, a chunk at 1500 has its
    // first 500 bytes checked; if it was simply sent again, the hash stands.
    if (offset < overlap && !std::equal(data.begin(), data.begin() + std::ptrdiff_t(overlap - offset),
                                        m_image.begin() + std::ptrdiff_t(offset)))
        restartImageHash();
    if (m_image.size() < end)
        m_image.resize(end);
    std::copy(data.begin(), data.begin() + std::ptrdiff_t(end - offset), m_image.begin() + std::ptrdiff_t(offset));
    // An earlier chunk sent again must not move the end backwards.
    size_t const received = std::max(m_imageReceived, end);
    // The header may be spread over several small chunks, so it is read only once all its 12 bytes
    // are there.
    if (!m_imageHeaderKnown && received >= SimImageHeader::kSize) {
        if (!parse_sim_image_header(m_image.data(), received, m_imageHeader) || m_imageHeader.totalSize > kMaxImageSize) {
            // A bad header drops everything held, so the next transfer starts at 0.
            m_image.clear();
            m_imageReceived = 0;
            restartImageHash();
            return kStatusBadRequest;
        }
        m_imageHeaderKnown = true;
    }
    // The chunk that completes the header was taken before the size was known. If it brings 1024
    // bytes and declares 500, only 500 are kept.
    m_imageReceived = m_imageHeaderKnown ? std::min<size_t>(received, m_imageHeader.totalSize) : received;
    m_image.resize(m_imageReceived);
    // Bytes cannot be taken out of a running hash, so cutting off hashed ones means starting
    // again.
    if (m_hashedSize > m_imageReceived)
        restartImageHash();
    // From now on returnMode() gives the boot loader for a restart into the application until the
    // image is complete.
    m_imageStarted = true;
    ++m_chunks;
    // Raises the level 1 that admit() gave this chunk, so the end of a transfer stands out from
    // its course.
    if (m_imageHeaderKnown && m_imageReceived >= m_imageHeader.totalSize)
        changed(2);
    return 0;
}

// The two belong together: m_hashedSize is the number of leading bytes of m_image that m_imageHash
// has taken in.
void SimulatedDetector::restartImageHash()
{
    m_imageHash.reset();
    m_hashedSize = 0;
}

QJsonObject SimulatedDetector::state()
{
    advance();
    // Only what arrived since the last state is hashed, so that large images stay cheap.
    if (m_imageReceived > m_hashedSize) {
        // The length fits an int, as storeChunk() holds the image to kMaxImageSize.
        m_imageHash.addData(reinterpret_cast<const char *>(m_image.data() + m_hashedSize),
                            int(m_imageReceived - m_hashedSize));
        m_hashedSize = m_imageReceived;
    }
    QJsonObject commands;
    static const char *const modeNames[] = {"GET", "SET", "INF", "ERR"};
    for (auto const &entry : m_commandCounts) {
        QJsonObject counts;
        for (size_t m = 0; m < 4; ++m) {
            // Modes with a count of zero are left out, so a reader must take a missing entry as 0.
            if (entry.second[m] != 0)
                counts.insert(modeNames[m], entry.second[m]);
        }
        commands.insert(QString::number(entry.first), counts);
    }
    QJsonArray faults;
    for (FaultConfig const &fault : m_config.faults)
        faults.append(QJsonObject{{"fault", FaultConfig::kindName(fault.kind)}, {"fired", fault.fired}});
    // Sizes are passed as double, the number type of JSON here, which holds values of this range
    // exactly.
    QJsonObject image{
        {"size", double(m_imageReceived)},
        {"declaredSize", m_imageHeaderKnown ? double(m_imageHeader.totalSize) : 0.0},
        {"complete", imageComplete()},
        {"sha256", QString::fromLatin1(m_imageHash.result().toHex())},
        {"chunks", m_chunks},
    };
    if (m_imageHeaderKnown)
        image.insert("version", version_text(SoftwareVersion{m_imageHeader.major, m_imageHeader.minor,
                                                             m_imageHeader.patch, m_imageHeader.build}));
    // While the device is away, the mode is the one it will return in, whereas the product id, and
    // a path built from it, are still those it left with. The user settings record is empty until
    // one is written, then the version without its build, "1.2.3" from "1.2.3-0".
    return QJsonObject{
        {"index", m_index},
        {"present", m_present},
        {"unplugged", m_unplugged},
        {"mode", tvsw::tessal::device_mode_key((m_present ? m_mode : returnMode()) == Mode::Application
                                                    ? tvsw::tessal::DeviceMode::APPLICATION
                                                    : tvsw::tessal::DeviceMode::BOOTLOADER)},
        {"vendorId", QString("0x%1").arg(m_config.vendorId, 4, 16, QChar('0'))},
        {"productId", QString("0x%1").arg(productId(), 4, 16, QChar('0'))},
        {"path", QString::fromStdString(path())},
        {"serialNumber", hex_text(m_serialNumber.data(), m_serialNumber.size())},
        {"softwareVersion", version_text(m_version)},
        {"loggedIn", m_loggedIn},
        {"image", image},
        {"userSettingsRecord", m_userSettingsWritten ? version_text(m_userSettingsVersion).section('-', 0, 0) : QString()},
        {"commands", commands},
        {"errReplies", m_errReplies},
        {"resets", QJsonObject{{"toBootloader", m_resetsToBootloader}, {"toApplication", m_resetsToApplication}}},
        {"faults", faults},
    };
}

} // namespace detector_sim
