// Arbitrary bytes as the provisioning file. Reading it may warn but never crash, and what the
// accessors hand out always has its one right size (or is empty): 20 and 24 bytes for the operator
// passwords of 35 and 36, block keys only from entries of exactly 32 bytes, the key provider's
// block and table whole. A file that is refused is warned about.
#include "fwup/device/records/provisioning.h"
#include "tests/support/fuzz_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {


int g_warnings = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    static FuzzScratchDir const folder;
    static QString const path = folder.filePath(QStringLiteral("provisioning.json"));
    static bool const quiet = (qInstallMessageHandler([](QtMsgType type, QMessageLogContext const &, QString const &) {
                                   if (type == QtWarningMsg)
                                       ++g_warnings;
                               }),
                               true);
    (void)quiet;

    QByteArray const bytes(reinterpret_cast<char const *>(data), int(size));
    {
        QFile file(path);
        fuzz_check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    fwup::Provisioning &provisioning = fwup::Provisioning::instance();
    g_warnings = 0;
    if (!provisioning.load(path))
        fuzz_check(g_warnings > 0);

    std::vector<uint8_t> const password35 = provisioning.operatorPassword(35);
    std::vector<uint8_t> const password36 = provisioning.operatorPassword(36);
    fuzz_check(password35.empty() || password35.size() == 20);
    fuzz_check(password36.empty() || password36.size() == 24);
    fuzz_check(provisioning.keyMemoryBlock().isEmpty() || provisioning.keyMemoryBlock().size() == 32768);
    fuzz_check(provisioning.keyIndexes().isEmpty() || provisioning.keyIndexes().size() == 1024);

    // Every block id the file names, and one it does not.
    QJsonObject const keySets = QJsonDocument::fromJson(bytes).object().value("block_keys").toObject();
    for (bool primary : {true, false}) {
        QJsonObject const keys = keySets.value(primary ? "primary" : "secondary").toObject();
        QStringList ids = keys.keys();
        ids << QStringLiteral("TRNWCBM1");
        for (QString const &id : ids) {
            std::array<uint8_t, 32> key;
            key.fill(0xEE);
            bool const found = provisioning.blockKey(primary, id.toStdString(), key);
            QByteArray const text = keys.value(id).toString().toLatin1();
            QByteArray const expected = QByteArray::fromHex(text);
            if (found) {
                fuzz_check(text.size() == 64 && expected.size() == 32);
                fuzz_check(std::equal(key.begin(), key.end(), reinterpret_cast<uint8_t const *>(expected.constData())));
            } else {
                fuzz_check(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; }));
            }
        }
    }
    std::string label;
    std::string secret;
    provisioning.blockCredential("TRNWCBM1", label, secret);
    return 0;
}
