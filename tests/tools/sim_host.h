/*
 * Pumps typed commands through encode, write, read and decode in one thread, and turns each
 * handled reply into a short string for tests to compare. send queues a command and writes its
 * frames; receive reads until three reads have come back empty, and replies return through the
 * object itself, which is both frame portal and notifier. Handlers set up in the constructor keep
 * what later commands need: session id, challenge and file offset. So a login needs a session
 * reply before it, and a replaced endpoint needs setEndpoint before the next send.
 */
#pragma once

// The host side of a conversation with a simulated detector, built from the library's own stack:
// a codec, a ControlCentre and an endpoint, pumped until the device has nothing more to say.

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/codec.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/endpoint.h"
#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/notifier.h"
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

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <vector>

namespace ctl = tvsw::tessal::control;
using FilePut = ctl::FilePutLpdCommand<ctl::LpdVector<uint16_t>>;
using Login = ctl::UserLoginCommand<ctl::LpdVector<uint8_t>>;
using LoginSession = ctl::UserLoginSessionCommand<ctl::LpdVector<uint8_t>>;

// The handlers capture this, so an instance must stay at one address. The endpoint is borrowed and
// must live as long as it is used here; the codec is owned.
class SimHost : public tvsw::tessal::FramePortal, public tvsw::tessal::Notifier
{
public:
    // The reply to the last exchange: "INF" with details, "ERR <status>", "none" (no reply) or
    // "gone" (the endpoint failed).
    QString outcome;
    // Set by a session reply together with the challenge; sendLogin uses both. An ERR reply leaves
    // the old values in place.
    uint8_t sessionId = 0;
    std::vector<uint8_t> challenge;
    // The offset named by the last file-put reply. An ERR reply neither moves it nor adds to
    // offsets, because handle skips the describe function then.
    uint32_t offset = 0;
    std::vector<uint32_t> offsets; // of every file-put reply handled so far
    int replies = 0; // every reply handled so far

    SimHost(tvsw::tessal::Endpoint &endpoint, std::unique_ptr<tvsw::tessal::Codec> codec)
        : m_endpoint(&endpoint)
        , m_codec(std::move(codec))
    {
        handle<ctl::ProductTypeCommand>([](ctl::ProductTypeCommand &c) { return QString::number(unsigned(c.productTypeId)); });
        handle<ctl::UserLoginStatusCommand>([](ctl::UserLoginStatusCommand &c) {
            return QString("hash=%1 users=%2").arg(c.hashAlgorithm).arg(c.loggedInUsers);
        });
        handle<LoginSession>([this](LoginSession &c) {
            sessionId = c.sessionId;
            challenge.assign(c.data.begin(), c.data.end());
            return QString("hash=%1 challenge=%2").arg(c.hashAlgorithm).arg(c.data.size());
        });
        // Compared with the id from the session reply, so a login answered for a different session
        // shows as "other".
        handle<Login>([this](Login &c) {
            return QString("session=%1 user=%2").arg(c.sessionId == sessionId ? "same" : "other").arg(c.userId);
        });
        handle<ctl::FeatureUnlocksCommand>([](ctl::FeatureUnlocksCommand &c) {
            return QString("%1 %2").arg(c.maskA, 0, 16).arg(c.maskB, 0, 16);
        });
        handle<ctl::HardwareVersionCommand>([](ctl::HardwareVersionCommand &c) { return QString::number(c.hardwareVersion); });
        handle<ctl::SerialNumberCommand>([](ctl::SerialNumberCommand &c) {
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(c.serialNumber.data()), 16).toHex());
        });
        handle<ctl::UserVerificationCodeCommand>([](ctl::UserVerificationCodeCommand &c) { return QString::number(c.code); });
        handle<ctl::SoftwareVersionCommand>([](ctl::SoftwareVersionCommand &c) {
            return QString("%1.%2.%3-%4").arg(c.major).arg(c.minor).arg(c.patch).arg(c.build);
        });
        // No details: handle trims the trailing space, so the outcome is plain "INF".
        handle<ctl::SoftwareResetToBootloaderCommand>([](ctl::SoftwareResetToBootloaderCommand &) { return QString(); });
        handle<ctl::SoftwareResetCommand>([](ctl::SoftwareResetCommand &) { return QString(); });
        handle<FilePut>([this](FilePut &c) {
            offset = c.offset;
            offsets.push_back(c.offset);
            return QString::number(c.offset);
        });
        handle<ctl::StoreUserSettingsRecordCommand>([](ctl::StoreUserSettingsRecordCommand &c) {
            return QString("%1.%2.%3 supported=%4 status=%5").arg(c.major).arg(c.minor).arg(c.patch).arg(c.isSupported).arg(c.status);
        });
    }

    // For a unit that has come back, perhaps in a mode with another codec. The half-decoded frame
    // goes, since its rest cannot arrive on the new handle; handlers, offset and reply count stay.
    void setEndpoint(tvsw::tessal::Endpoint &endpoint, std::unique_ptr<tvsw::tessal::Codec> codec)
    {
        m_endpoint = &endpoint;
        m_codec = std::move(codec);
        m_rxFrame.clear();
    }

    template <typename Cmd>
    QString exchange(std::unique_ptr<Cmd> command)
    {
        send(std::move(command));
        return receive();
    }

    // The two halves of an exchange, for a device whose replies take time.
    template <typename Cmd>
    void send(std::unique_ptr<Cmd> command)
    {
        // Reset first, so a reply to an earlier command cannot pass for the answer to this one.
        outcome = "none";
        m_failed = false;
        m_centre.queueCommand(command, 1);
        uint8_t frameType = 0;
        while (m_centre.nextOutgoingFrame(*this, frameType, m_txPayload)) {
            m_codec->encode(*this, frameType, m_txPayload, m_tx);
            m_txPayload.clear();
        }
        // write takes bytes out of m_tx as it goes. A failed endpoint may leave some behind, so
        // the flag ends the loop and the clear below keeps them out of the next send.
        while (m_tx.size() > 0 && !m_failed)
            m_endpoint->write(*this, m_tx);
        m_tx.clear();
    }

    // Reads until the device is quiet; the outcome of the last reply read (or of the last send). With
    // no reply by then, what the decoder holds is hunted again, as the program does at a reply's deadline.
    QString receive()
    {
        int const before = replies;
        // idle counts empty reads in total; a read that brings data does not set it back.
        for (int idle = 0; idle < 3 && !m_failed;) {
            m_endpoint->read(*this, m_rx);
            if (m_rx.size() == 0) {
                ++idle;
                continue;
            }
            m_codec->decode(*this, m_rx, m_rxFrame, *this);
            m_rx.clear();
        }
        // The count is compared rather than the outcome, which may still hold a reply from an
        // earlier receive.
        if (replies == before)
            m_codec->huntAgain(*this, m_rxFrame, *this);
        // A reply read before the failure wins: a reset that was answered gives "INF" although the
        // unit then left.
        if (m_failed && outcome == "none")
            outcome = "gone";
        return outcome;
    }

    template <typename Cmd>
    QString request(ctl::Mode mode)
    {
        return exchange(std::make_unique<Cmd>(mode));
    }

    // The digest is SHA-256 over the challenge and then the password, in that order. corruptDigest
    // flips one bit, which is enough to make the right password fail.
    QString sendLogin(std::vector<uint8_t> const &password, bool corruptDigest = false)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(reinterpret_cast<const char *>(challenge.data()), int(challenge.size()));
        hash.addData(reinterpret_cast<const char *>(password.data()), int(password.size()));
        QByteArray digest = hash.result();
        if (corruptDigest)
            digest[0] = char(digest[0] ^ 1);
        auto login = std::make_unique<Login>(ctl::Mode::SET);
        login->sessionId = sessionId;
        login->userId = 1;
        login->data.assign(digest.begin(), digest.end());
        return exchange(std::move(login));
    }

    // The login agent's sequence: status, session, login.
    QString logIn(std::vector<uint8_t> const &password)
    {
        // This outcome is not looked at. A refused session, by contrast, ends the sequence with
        // its own reply, and no login is sent.
        request<ctl::UserLoginStatusCommand>(ctl::Mode::GET);
        auto session = std::make_unique<LoginSession>(ctl::Mode::GET);
        session->hashAlgorithm = 1;
        QString const s = exchange(std::move(session));
        if (!s.startsWith("INF"))
            return s;
        return sendLogin(password);
    }

    // The start must not exceed the image size. The last chunk is shortened: at 2048 of 2500 bytes
    // the end is min(2500, 3072), so 452 bytes go out.
    QString putChunk(uint32_t at, std::vector<uint8_t> const &image, size_t length = 1024)
    {
        auto put = std::make_unique<FilePut>(ctl::Mode::SET);
        put->fileId = 11000;
        put->offset = at;
        size_t const end = std::min(image.size(), at + length);
        put->data.assign(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(end));
        return exchange(std::move(put));
    }

    void notify(unsigned category, unsigned code) override { note(category, code); }
    void notify(unsigned category, unsigned code, unsigned) override { note(category, code); }

    void frameReceived(tvsw::tessal::Notifier &, uint8_t, const uint8_t *data, size_t length) override
    {
        m_centre.handleFrame(data, length);
    }
    // Nothing is offered here, because send draws its frames from the control centre itself.
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

private:
    // Counts the reply before looking at its mode, so ERR replies are in the total too.
    template <typename Cmd, typename Describe>
    void handle(Describe describe)
    {
        m_centre.setHandler<Cmd>([this, describe](std::unique_ptr<Cmd> &&c) {
            ++replies;
            if (c->mode == ctl::Mode::ERR)
                outcome = QString("ERR %1").arg(c->errorStatus);
            else
                outcome = QString("%1 %2").arg(modeName(c->mode), describe(*c)).trimmed();
        });
    }

    static QString modeName(ctl::Mode mode)
    {
        return mode == ctl::Mode::GET ? "GET" : mode == ctl::Mode::SET ? "SET" : "INF";
    }

    void note(unsigned category, unsigned code)
    {
        if (category == tvsw::tessal::notification::CATEGORY_ENDPOINT && code == tvsw::tessal::notification::ENDPOINT_IO_FAILED)
            m_failed = true;
    }

    tvsw::tessal::Endpoint *m_endpoint;
    std::unique_ptr<tvsw::tessal::Codec> m_codec;
    tvsw::tessal::ControlCentre m_centre;
    tvsw::tessal::StdVectorBuffer m_txPayload;
    tvsw::tessal::StdVectorBuffer m_tx;
    tvsw::tessal::StdVectorBuffer m_rx;
    tvsw::tessal::StdVectorBuffer m_rxFrame;
    // Set by note when a read or write fails, cleared by send. While it is set, receive does no
    // reads.
    bool m_failed = false;
};
