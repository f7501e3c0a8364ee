// Opens a firmware catalogue whose manifest lists many entries whose copies are gone (the repair pass
// drops them all), and one where every copy is there, and prints the time each open takes.
// Usage: bench_catalog_load [entries, default 200000]

#include "fwup/firmware/filesystem_firmware_catalog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Fills one detector's list with `entries` records. With copies, every record names the same
// six-byte file, so a single file on disk serves them all; without, each record names the MD5 of
// its own index and no such file is written. False means a file could not be opened or fully
// written.
bool writeManifest(QString const &folder, int entries, bool withCopies)
{
    // The copy's name is the MD5 of its content, so the text hashed here and the text written
    // below must stay the same.
    QString const stored = QString::fromLatin1(QCryptographicHash::hash("stored", QCryptographicHash::Md5).toHex());
    if (withCopies) {
        QFile copy(folder + "/" + stored);
        if (!copy.open(QIODevice::WriteOnly) || copy.write("stored") != 6)
            return false;
    }
    QJsonArray list;
    for (int i = 0; i < entries; ++i) {
        QString const name = withCopies ? stored
                                        : QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i),
                                                                                       QCryptographicHash::Md5)
                                                                  .toHex());
        // Entry 70000 becomes version 3.17.112 with hardware version 0. Versions repeat after
        // 65536 entries, but paired with the hardware version only after 458752, so the default
        // 200000 entries are all distinct.
        list.append(QJsonObject{{"detectorVersion", QString("3.%1.%2").arg(i / 256 % 256).arg(i % 256)},
                                {"firmwareMd5Checksum", name},
                                {"podVersion", "0.0.0"},
                                {"hardwareVersion", i % 7},
                                {"internalPath", "TVBv3::0"}});
    }
    QFile manifest(folder + "/firmware_file_catalog.json");
    QByteArray const text = QJsonDocument(QJsonObject{{"orvanel600", list}}).toJson();
    return manifest.open(QIODevice::WriteOnly) && manifest.write(text) == text.size();
}

double openSeconds(QString const &folder)
{
    QElapsedTimer timer;
    timer.start();
    {
        // The inner scope destroys the catalogue before the timer is read, so the time covers
        // closing as well as opening.
        fwup::FilesystemFirmwareCatalog catalog{QDir(folder)};
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int const entries = argc > 1 ? std::atoi(argv[1]) : 200000;
    // atoi gives 0 for text that is not a number, so that ends here too.
    if (entries <= 0) {
        std::fprintf(stderr, "usage: %s [entries]\n", argv[0]);
        return 2;
    }
    // Discards Qt's messages, so that printing them neither adds to the times nor mixes with the
    // results.
    qInstallMessageHandler([](QtMsgType, QMessageLogContext const &, QString const &) {});

    QTemporaryDir missing;
    QTemporaryDir present;
    if (!missing.isValid() || !present.isValid() || !writeManifest(missing.path(), entries, false)
        || !writeManifest(present.path(), entries, true)) {
        std::fprintf(stderr, "could not write the manifests\n");
        return 1;
    }
    std::printf("entries:               %d\n", entries);
    // Opened just once: the rewrite changes the manifest, so a second open would not measure the
    // same work.
    std::printf("open, every copy gone: %.3f s (the manifest is rewritten)\n", openSeconds(missing.path()));
    std::printf("open, every copy kept: %.3f s\n", openSeconds(present.path()));
    return 0;
}
