// ControlCentre::handleFrame with a handler for every command class. Each input is one frame.
// Checks: a delivered command whose payload was complete re-encodes to the bytes it was decoded from
// (bools compared as true or false); outside error replies every delivered command is complete; a
// command queued from a handler comes out of nextOutgoingFrame as those bytes.

#include "tests/support/quiet_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/serial_number_command.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_logout_command.h"
#include "tvsw/tessal/user_verification_code_command.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace tvsw::tessal;
using namespace tvsw::tessal::control;
using Bytes = std::vector<uint8_t>;

void check(bool condition)
{
    // Aborts instead of using assert, so the checks stay active in builds with NDEBUG and a
    // failure ends the run as a crash.
    if (!condition)
        std::abort();
}

// The handlers capture the address of this object, so it must neither move nor be destroyed while
// centre can still call them.
struct Harness
{
    Harness()
    {
        add<SoftwareVersionCommand>();
        add<SoftwareResetCommand>();
        add<SerialNumberCommand>();
        add<SoftwareResetToBootloaderCommand>();
        add<ProductTypeCommand>();
        add<HardwareVersionCommand>();
        add<UserVerificationCodeCommand>();
        add<FeatureUnlocksCommand>();
        add<FilePutLpdCommand<LpdVector<uint16_t>>>();
        add<UserLoginCommand<LpdVector<uint8_t>>>();
        add<UserLoginSessionCommand<LpdVector<uint8_t>>>();
        add<UserLoginStatusCommand>();
        add<UserLogoutCommand>();
        add<StoreUserSettingsRecordCommand>();
    }

    template <typename Cmd>
    void add()
    {
        // The handler runs inside handleFrame, so frame must hold the input before that call. The
        // body is compiled for each command type, so even the bool case below may use only members
        // that they all have.
        centre.setHandler<Cmd>([this](std::unique_ptr<Cmd> &&command) {
            ++delivered;
            Bytes bytes;
            tvsw::EndianInserter inserter(bytes);
            write_command(inserter, *command);
            check(!inserter.overflow());

            // An encoding longer than the input means the frame ended before the payload did,
            // which is accepted only in an error reply. Bytes of the frame beyond the encoding are
            // not compared.
            const bool complete = bytes.size() <= frame.size();
            check(complete || command->mode == Mode::ERR);
            if (complete) {
                Bytes original(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
                if (Cmd::COMMAND_ID == StoreUserSettingsRecordCommand::COMMAND_ID &&
                    command->effectiveMode() == static_cast<unsigned>(Mode::INF)) {
                    // The payload starts at byte 9 in an error reply and at byte 3 otherwise, and
                    // the bool lies 3 bytes into it, so the index is 12 or 6. An input byte of 5
                    // there comes back as 1, so the original is reduced to 0 or 1 before the
                    // comparison.
                    const size_t boolAt = (command->mode == Mode::ERR ? 9 : 3) + 3;
                    original[boolAt] = original[boolAt] != 0;
                }
                check(bytes == original);
            }
            expected = bytes;
            centre.queueCommand(command, 1);
        });
    }

    ControlCentre centre;
    Bytes frame;
    Bytes expected;
    int delivered = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    harness.frame.assign(data, data + size);
    harness.delivered = 0;
    harness.centre.handleFrame(harness.frame.data(), harness.frame.size());

    QuietNotifier notifier;
    StdVectorBuffer out;
    uint8_t type = 0;
    // With two deliveries this block is skipped and the count check below aborts.
    if (harness.delivered == 1) {
        check(harness.centre.nextOutgoingFrame(notifier, type, out));
        check(type == 0xFF);
        check(Bytes(out.data(), out.data() + out.size()) == harness.expected);
    }
    check(harness.delivered <= 1);
    // The queue must be empty here whether or not anything was delivered: the harness is static,
    // so a leftover command would surface during a later input.
    check(!harness.centre.nextOutgoingFrame(notifier, type, out));
    return 0;
}
