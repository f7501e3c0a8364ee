#pragma once

#include "tools/detector-sim/detector_config.h"
#include "tools/detector-sim/sim_image.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/codec.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

#include <QCryptographicHash>
#include <QJsonObject>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace detector_sim {

// One simulated Orvanel detector on the device side of the protocol (application, boot loader and the
// configured faults), reached through 64-byte reports as over hidraw; see README.md. Not thread-safe.
class SimulatedDetector : private tvsw::tessal::FramePortal, private tvsw::tessal::Notifier
{
public:
    enum class Mode { Application, Bootloader };
    using Clock = std::function<int64_t()>;
    using Passwords = std::map<uint16_t, std::vector<uint8_t>>;

    static constexpr size_t kReportSize = 64;
    static constexpr uint16_t kImageFileId = 11000;
    // ERR statuses of the device's own refusals; configured ERR faults use their own status.
    static constexpr uint8_t kStatusRefused = 1;
    static constexpr uint8_t kStatusNotLoggedIn = 2;
    static constexpr uint8_t kStatusBadRequest = 3;
    static constexpr uint8_t kStatusWrongMode = 4;

    SimulatedDetector(DetectorConfig config, Passwords passwords, int index, Clock clock = Clock());
    ~SimulatedDetector() override;
    SimulatedDetector(SimulatedDetector const &) = delete;
    SimulatedDetector &operator=(SimulatedDetector const &) = delete;

    // On the bus: not restarting and not unplugged (a unit that lingers after a reset is present).
    bool isPresent();
    // Pulled out now, as a user pulls a cable, and plugged in again awayMs later, as after an unplug
    // fault.
    void unplugFor(int64_t awayMs);
    // The device a PlugIn fault plugs this one in for, once it has been pulled out.
    void setPredecessor(SimulatedDetector *device) { m_predecessor = device; }
    // When it was first pulled out (an unplug, not a reset); none before.
    std::optional<int64_t> firstPulledOutAt();
    uint16_t vendorId() const { return m_config.vendorId; }
    uint16_t productId() const;
    std::string path() const;
    std::array<uint8_t, 16> serialNumber() const { return m_serialNumber; }
    Mode mode() const { return m_mode; }

    // A handle belongs to one presence of the device; after a reset or an unplug it is dead and its
    // reads and writes fail. open gives false while the device is absent.
    bool open(uint64_t &handle);
    void close(uint64_t handle);
    // One output report's payload (what follows the report id). The number of bytes taken, or -1.
    int writeReport(uint64_t handle, const uint8_t *data, size_t length);
    // When the last report written has arrived; a host's write of it returns then.
    int64_t lastReportArrival() const { return m_outputFreeAt; }
    // One input report of 64 bytes: its size, 0 when none is waiting, -1 when the handle is dead.
    int readReport(uint64_t handle, uint8_t *data, size_t length);
    // When something next happens without the host: a queued report becomes readable, or the
    // device leaves after lingering or comes back on the bus. None when nothing is pending.
    std::optional<int64_t> nextEventAt();

    bool loggedIn() const { return m_loggedIn; }
    SoftwareVersion runningVersion() const { return m_version; }
    int commandCount(uint16_t commandId, int mode = -1) const;
    int resetCount(Mode into) const { return into == Mode::Bootloader ? m_resetsToBootloader : m_resetsToApplication; }
    std::vector<uint8_t> receivedImage() const;
    QJsonObject state();
    // 0: nothing changed since the last call; 1: a routine change (a chunk); 2: anything else.
    int takeStateChange();

private:
    using Clock_ms = int64_t;

    void notify(unsigned, unsigned) override {}
    void notify(unsigned, unsigned, unsigned) override {}
    void frameReceived(tvsw::tessal::Notifier &notifier, uint8_t frameType, const uint8_t *data,
                       size_t length) override;
    bool nextFrameToSend(tvsw::tessal::Notifier &notifier, uint8_t &frameType, tvsw::tessal::Buffer *&payload) override;

    void installHandlers();
    void advance();
    void comeBack();
    // The mode an absent unit comes back in.
    Mode returnMode() const;
    bool imageComplete() const { return m_imageHeaderKnown && m_imageReceived >= m_imageHeader.totalSize; }
    // Away from `from` on: for good, or for awayMs, then back in `into`.
    void leave(bool unplug, Mode into, int64_t awayMs, int64_t from, bool pulledOut);
    // A PlugIn fault's arrival, once its time has come.
    void arriveIfDue();
    // Goes as decided by a reset or an unplug fault once the host has read every reply; after a reset
    // it first lingers for lingerMs.
    void leaveIfDrained();
    uint16_t productType() const;
    void makeCodec();
    void flushReplies(int64_t requestArrival);
    // Encodes the replies queued so far into the raw output.
    void encodeReplies();
    // Whether a RepeatReport fault delivers the next input report twice.
    bool reportRepeated();
    void changed(int level);
    void restartImageHash();

    // Common gate of every request: counts it, applies unplug and ERR faults and the login rule.
    // False when the request is not to be carried out (an ERR reply may have been queued).
    template <typename Cmd>
    bool admit(Cmd &request, bool needsLogin);
    template <typename Cmd>
    void reply(std::unique_ptr<Cmd> &command);
    template <typename Cmd>
    void refuse(Cmd &request, uint8_t status);
    // Answers a GET of the command that nobody sent, as a StrayReply fault has it; no fault watches it.
    void answerUnasked(uint16_t commandId);

    // What a command needs before it is carried out, beyond the common gate: the one request mode it
    // serves (others are refused as bad requests) and the device mode it runs in (else wrong mode).
    struct Rule
    {
        bool needsLogin;
        std::optional<tvsw::tessal::control::Mode> serves;
        std::optional<Mode> runsIn;
    };
    // The shape of every handler: the gate, the rule, then fill completes the request as its INF reply
    // and it is sent. A fill may refuse by returning a non-zero status. True when the reply was made
    // (a NoReply fault may still swallow it).
    template <typename Cmd, typename Fill>
    bool answer(std::unique_ptr<Cmd> &request, Rule const &rule, Fill &&fill);
    template <typename Cmd, typename Fill>
    void serve(Rule const &rule, Fill fill);
    void startReset(Mode into);
    void onFilePut(std::unique_ptr<tvsw::tessal::control::FilePutLpdCommand<tvsw::tessal::control::LpdVector<uint16_t>>> &&request);
    // Takes one chunk of the image at offset; 0, or the status to refuse it with.
    uint8_t storeChunk(size_t offset, std::vector<uint8_t> const &data);

    DetectorConfig m_config;
    Passwords m_passwords;
    int m_index;
    Clock m_clock;
    std::mt19937 m_random;

    Mode m_mode = Mode::Application;
    std::array<uint8_t, 16> m_serialNumber{};
    uint32_t m_maskA = 0;
    uint32_t m_maskB = 0;
    SoftwareVersion m_version;

    struct Report
    {
        std::array<uint8_t, kReportSize> bytes;
        int64_t readyAt;
        uint64_t sequence;
    };

    bool m_present = true;
    bool m_unplugged = false;
    // Open handles of this presence and the input reports each has still to read.
    std::map<uint64_t, std::deque<Report>> m_handles;
    uint64_t m_lastHandle = 0;
    // Replies produced while a handle was open, and the last one some handle has read.
    uint64_t m_producedReports = 0;
    uint64_t m_readReports = 0;
    int64_t m_outputFreeAt = 0;
    int64_t m_inputFreeAt = 0;
    int m_lateBy = 0;
    int64_t m_backAt = 0;
    Mode m_comingBackIn = Mode::Application;
    bool m_leaveWhenDrained = false;
    bool m_leaveForReset = false;
    bool m_unplugWhenDrained = false;
    bool m_lingering = false;
    int64_t m_lingerUntil = 0;
    // The copy of a reply that a RepeatReply fault sends in front of the next one.
    std::function<void()> m_repeatPending;
    Mode m_leaveInto = Mode::Application;
    int64_t m_leaveAwayMs = 0;
    std::optional<int64_t> m_firstPulledOutAt;
    // The device is away for a restart (not pulled out), or for a glitch, after which it is back as
    // it was; and how often it has come back from a reset into the application and the boot loader.
    bool m_awayForRestart = false;
    bool m_glitched = false;
    std::array<int, 2> m_restartsInto{};
    // A PlugIn fault: waiting for its predecessor to be pulled out, then for its time to arrive.
    FaultConfig *m_plugIn = nullptr;
    SimulatedDetector *m_predecessor = nullptr;
    std::optional<int64_t> m_arrivesAt;

    std::unique_ptr<tvsw::tessal::Codec> m_codec;
    tvsw::tessal::StdVectorBuffer m_rxRaw;
    tvsw::tessal::StdVectorBuffer m_rxFrame;
    tvsw::tessal::StdVectorBuffer m_txPayload;
    tvsw::tessal::StdVectorBuffer m_txRaw;
    tvsw::tessal::ControlCentre m_controlCentre;

    bool m_loggedIn = false;
    bool m_sessionOpen = false;
    uint8_t m_sessionId = 0;
    std::vector<uint8_t> m_challenge;

    std::vector<uint8_t> m_image;
    size_t m_imageReceived = 0;
    SimImageHeader m_imageHeader;
    bool m_imageHeaderKnown = false;
    bool m_imageStarted = false;
    int m_chunks = 0;
    // SHA-256 of the first m_hashedSize bytes of the image, carried forward as chunks arrive.
    QCryptographicHash m_imageHash{QCryptographicHash::Sha256};
    size_t m_hashedSize = 0;

    size_t m_userSettingsReplies = 0;
    bool m_userSettingsWritten = false;
    SoftwareVersion m_userSettingsVersion;

    std::map<uint16_t, std::array<int, 4>> m_commandCounts;
    int m_resetsToBootloader = 0;
    int m_resetsToApplication = 0;
    int m_errReplies = 0;
    int m_stateChange = 2;
    int m_requestMode = 0;
    bool m_unasked = false;
};

} // namespace detector_sim
