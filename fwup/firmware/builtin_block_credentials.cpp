// The built-in block types, registered before main. Their labels and secrets come from the
// provisioning file when a generator is made, since the file is loaded only once main runs.
#include "fwup/device/records/provisioning.h"
#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include <string>

namespace {

char const *const BUILTIN_BLOCK_IDS[] = {"ZEMBCBM1", "ZEMBCBM2", "ZEMBCBM3", "TRNWCBM1", "TRNWCBM2",
                                         "PELCBSW1", "PELPODSW", "ULVRCB01", "ULVRUIM1", "ULVRGSYS",
                                         "ULVRGPRS", "ULVRGPRD", "ULVRGPRF", "SABRMD01", "SABRSC01"};

std::shared_ptr<tvsw::tvbv3::AuthResponseGenerator> make_generator(std::string const &blockId)
{
    std::string label;
    std::string secret;
    if (!fwup::Provisioning::instance().blockCredential(blockId, label, secret))
        return nullptr;
    return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(label, secret);
}

bool register_builtin_blocks()
{
    auto &registry = tvsw::tvbv3::globalBlockRegistry();
    for (char const *text : BUILTIN_BLOCK_IDS) {
        tvsw::tvbv3::BlockId id;
        std::copy(text, text + id.size(), id.begin());
        std::string const name(text);
        registry.insert({id, [name] { return make_generator(name); }});
    }
    return true;
}

bool const g_registered = register_builtin_blocks();

} // namespace
